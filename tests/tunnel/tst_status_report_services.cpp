/*
 * Feeds hand-written helper reports to parseStatusReport and compares the whole optional result,
 * so a refusal shows as an empty optional and not as a partly filled report. Each row pairs the
 * raw text with the report it must become. One row takes its text from renderStatusReport, which
 * ties the writer and the reader of the format to each other. No process or socket is involved.
 */
#include "HelperProtocol.h"

#include <QTest>

#include <optional>
#include <string_view>

// The helper's "service <address>" lines, as the app reads them from its
// report: after the lockdown line, before the foreign ones, refused whole
// when one does not fit.
namespace {

using tarn::helper::StatusReport;
using OptionalReport = std::optional<StatusReport>;

std::string_view view(const QByteArray &text)
{
    // The view borrows the bytes without copying them, so the QByteArray has to outlive the parse;
    // the explicit size keeps a zero byte from ending the text early.
    return { text.constData(), static_cast<std::size_t>(text.size()) };
}

// The tunnel part stays at its default, which has to match the "tunnel down" line the rows begin
// with.
StatusReport heldWith(std::vector<std::string> addresses)
{
    StatusReport report;
    report.block = StatusReport::Block::held;
    report.serviceAddresses = std::move(addresses);
    return report;
}

} // namespace

Q_DECLARE_METATYPE(OptionalReport)

class TestStatusReportServices : public QObject
{
    Q_OBJECT

private slots:
    void serviceLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<OptionalReport>("expected");
        StatusReport lockedDown = heldWith({ "192.0.2.10", "2001:db8::10" });
        lockedDown.lockdown = true;
        StatusReport withForeign = heldWith({ "192.0.2.10" });
        withForeign.foreignInterfaces = { "wg0" };

        QTest::newRow("two addresses, locked down")
            << QByteArray("tunnel down\nblock held\nlockdown on\nservice 192.0.2.10\nservice 2001:db8::10\n")
            << OptionalReport(lockedDown);
        QTest::newRow("before a foreign line")
            << QByteArray("tunnel down\nblock held\nservice 192.0.2.10\nforeign wg0\n") << OptionalReport(withForeign);
        QTest::newRow("after a foreign line")
            << QByteArray("tunnel down\nblock held\nforeign wg0\nservice 192.0.2.10\n") << OptionalReport();
        QTest::newRow("before the lockdown line")
            << QByteArray("tunnel down\nblock held\nservice 192.0.2.10\nlockdown on\n") << OptionalReport();
        QTest::newRow("a name") << QByteArray("tunnel down\nblock held\nservice api.tarn.example\n")
                                << OptionalReport();
        QTest::newRow("with a port") << QByteArray("tunnel down\nblock held\nservice 192.0.2.10:443\n")
                                     << OptionalReport();
        QTest::newRow("bracketed") << QByteArray("tunnel down\nblock held\nservice [2001:db8::10]\n")
                                   << OptionalReport();
        QTest::newRow("empty") << QByteArray("tunnel down\nblock held\nservice \n") << OptionalReport();
        QTest::newRow("a control character")
            << QByteArray("tunnel down\nblock held\nservice 192.0.2.10\r\n") << OptionalReport();
        QByteArray nine("tunnel down\nblock held\n");
        for (int i = 1; i <= 9; ++i)
            nine += "service 192.0.2." + QByteArray::number(i) + "\n";
        QTest::newRow("nine addresses") << nine << OptionalReport();
        // Round trip: rendering and then parsing must give back the same report, lockdown and both
        // address families included.
        QTest::newRow("rendered") << QByteArray::fromStdString(tarn::helper::renderStatusReport(lockedDown))
                                  << OptionalReport(lockedDown);
    }

    void serviceLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(OptionalReport, expected);
        QCOMPARE(tarn::helper::parseStatusReport(view(text)), expected);
    }
};

QTEST_GUILESS_MAIN(TestStatusReportServices)
#include "tst_status_report_services.moc"
