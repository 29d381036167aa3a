// What the helper says of the server's handshakes: read from wg's dump, and
// carried in its status report by a grammar that refuses every other shape.

#include "HandshakeReading.h"
#include "HelperProtocol.h"

#include <QTest>

using namespace tarn::helper;

using OptionalHandshake = std::optional<StatusReport::Handshake>;
using OptionalReport = std::optional<StatusReport>;
// The aliases keep the template's name out of the column declarations, and the optionals let a row
// expect that nothing was parsed.
Q_DECLARE_METATYPE(OptionalHandshake)
Q_DECLARE_METATYPE(OptionalReport)

namespace {

// The dump holds absolute times, so a fixed clock makes the ages exact: 1800000000 - 1799999760 is
// 240 seconds.
constexpr std::time_t now = 1'800'000'000;
const QByteArray interfaceLine = "cHJpdmF0ZQ==\tcHVibGlj\t51820\toff\n";

// Builds one peer line of eight tab-separated fields ending in a line feed. Only the handshake
// time, the two counters and the keepalive vary, so a row can spoil one field and leave the others
// valid.
QByteArray peerLine(const QByteArray &handshakeAt, const QByteArray &keepalive, const QByteArray &rx = "1200",
                    const QByteArray &tx = "3400")
{
    return "cGVlcg==\t(none)\t10.99.0.1:51820\t0.0.0.0/0,::/0\t" + handshakeAt + "\t" + rx + "\t" + tx + "\t"
        + keepalive + "\n";
}

// An empty first value means there was never a handshake, and an empty second one that no
// keepalive is set. Neither is the same as zero.
StatusReport::Handshake handshake(std::optional<unsigned> secondsAgo, std::optional<unsigned> keepalive)
{
    return StatusReport::Handshake { secondsAgo, keepalive };
}

// A report for a tunnel that is up with index 7, the other fields at their defaults. Empty facts
// mean that nothing is known of handshakes, which differs from a known "never".
StatusReport upWith(std::optional<StatusReport::Handshake> facts)
{
    StatusReport report;
    report.tunnelIndex = 7;
    report.handshake = facts;
    return report;
}

} // namespace

// Two data-driven tests cover the two steps a handshake goes through: wg's dump becomes an age and
// a keepalive, then the status report carries them as text. Both compare whole optionals, so a
// refused input has to give nothing at all and not a partly filled result.
class TestHandshakeReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWgDump_data();
    void readsWgDump();
    void reportHandshakeLines_data();
    void reportHandshakeLines();
};

void TestHandshakeReport::readsWgDump_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<OptionalHandshake>("expected");
    // Peer time 1799999760 lies 240 seconds before the fixed clock.
    QTest::newRow("handshake 4 min ago, keepalive")
        << interfaceLine + peerLine("1799999760", "25") << OptionalHandshake(handshake(240, 25));
    // A time of 0 is wg's word for no handshake yet. Taken as a real time it would give an age of
    // 1800000000 seconds.
    QTest::newRow("never, no keepalive") << interfaceLine + peerLine("0", "off")
                                         << OptionalHandshake(handshake({}, {}));
    // The age is present and 0 here, where the row above expects it to be absent.
    QTest::newRow("just now") << interfaceLine + peerLine("1800000000", "off") << OptionalHandshake(handshake(0, {}));
    // The handshake lies 100 seconds ahead of the clock. The age is unsigned, so the difference
    // has to be held at 0 and not wrap to a huge number.
    QTest::newRow("clock set back: the handshake is just now")
        << interfaceLine + peerLine("1800000100", "25") << OptionalHandshake(handshake(0, 25));
    QTest::newRow("no peer") << interfaceLine << OptionalHandshake();
    // Both lines are valid alone; it is the second peer that makes the dump refused.
    QTest::newRow("two peers") << interfaceLine + peerLine("0", "off") + peerLine("0", "off") << OptionalHandshake();
    QTest::newRow("no interface line") << peerLine("0", "off") << OptionalHandshake();
    QTest::newRow("handshake not a number") << interfaceLine + peerLine("-5", "off") << OptionalHandshake();
    // The counters don't appear in the result, yet a malformed one still refuses the whole dump.
    QTest::newRow("counter not a number") << interfaceLine + peerLine("0", "off", "12x") << OptionalHandshake();
    // The dump says "off" when no keepalive is set, so a 0 is refused and not read as off.
    QTest::newRow("keepalive zero") << interfaceLine + peerLine("0", "0") << OptionalHandshake();
    QTest::newRow("keepalive with a leading zero") << interfaceLine + peerLine("0", "025") << OptionalHandshake();
    QTest::newRow("keepalive words") << interfaceLine + peerLine("0", "every 25 seconds") << OptionalHandshake();
    // Nine fields where a peer line has eight; the first eight would pass for a peer if the extra
    // one were ignored.
    QTest::newRow("a field too many") << interfaceLine + "a\tb\tc\td\t0\t1\t2\toff\textra\n" << OptionalHandshake();
    // Dropping the last byte leaves a line cut short, which must not be taken for a whole one.
    QTest::newRow("no final line feed") << interfaceLine + peerLine("0", "off").chopped(1) << OptionalHandshake();
    QTest::newRow("empty") << QByteArray() << OptionalHandshake();
}

void TestHandshakeReport::readsWgDump()
{
    QFETCH(QByteArray, dump);
    QFETCH(OptionalHandshake, expected);
    // The clock is passed in, so the result doesn't depend on when the test runs.
    QCOMPARE(parseWgDump(std::string_view(dump.constData(), dump.size()), now), expected);
}

void TestHandshakeReport::reportHandshakeLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalReport>("expected");
    QTest::newRow("age and keepalive") << QByteArray("tunnel up 7\nhandshake 240\nkeepalive 25\nblock off\n")
                                       << OptionalReport(upWith(handshake(240, 25)));
    QTest::newRow("age zero") << QByteArray("tunnel up 7\nhandshake 0\nblock off\n")
                              << OptionalReport(upWith(handshake(0, {})));
    QTest::newRow("never") << QByteArray("tunnel up 7\nhandshake never\nblock off\n")
                           << OptionalReport(upWith(handshake({}, {})));
    // Without the line the report still parses, but its handshake is empty. With "handshake never"
    // it is present and only its age is empty.
    QTest::newRow("no handshake line") << QByteArray("tunnel up 7\nblock off\n") << OptionalReport(upWith({}));
    // Sets the fields that the other rows leave at their defaults, to show that the handshake
    // lines don't disturb what follows them.
    QTest::newRow("with lockdown and another tunnel")
        << QByteArray("tunnel up 7\nhandshake 3\nkeepalive 25\nblock held\nlockdown on\nforeign wg0\n") << [] {
               StatusReport report = upWith(handshake(3, 25));
               report.block = StatusReport::Block::held;
               report.lockdown = true;
               report.foreignInterfaces = { "wg0" };
               return OptionalReport(report);
           }();
    QTest::newRow("handshake without a tunnel")
        << QByteArray("tunnel down\nhandshake 3\nblock off\n") << OptionalReport();
    // A keepalive is only accepted right after a handshake line, so that it can't stand for a
    // handshake of unknown age.
    QTest::newRow("keepalive without a handshake line")
        << QByteArray("tunnel up 7\nkeepalive 25\nblock off\n") << OptionalReport();
    QTest::newRow("keepalive before the handshake")
        << QByteArray("tunnel up 7\nkeepalive 25\nhandshake 3\nblock off\n") << OptionalReport();
    QTest::newRow("handshake after the block")
        << QByteArray("tunnel up 7\nblock off\nhandshake 3\n") << OptionalReport();
    QTest::newRow("handshake twice") << QByteArray("tunnel up 7\nhandshake 3\nhandshake 3\nblock off\n")
                                     << OptionalReport();
    QTest::newRow("leading zero") << QByteArray("tunnel up 7\nhandshake 03\nblock off\n") << OptionalReport();
    QTest::newRow("negative") << QByteArray("tunnel up 7\nhandshake -3\nblock off\n") << OptionalReport();
    QTest::newRow("unit") << QByteArray("tunnel up 7\nhandshake 3s\nblock off\n") << OptionalReport();
    // The report leaves the line out when there is no keepalive; "off" belongs to wg's dump only.
    QTest::newRow("keepalive off is not a line")
        << QByteArray("tunnel up 7\nhandshake 3\nkeepalive off\nblock off\n") << OptionalReport();
    QTest::newRow("keepalive zero") << QByteArray("tunnel up 7\nhandshake 3\nkeepalive 0\nblock off\n")
                                    << OptionalReport();
    // The block line is required, so a report cut off before it is refused.
    QTest::newRow("nothing after the handshake") << QByteArray("tunnel up 7\nhandshake 3\n") << OptionalReport();
    // A round trip: the text comes from the renderer, so a change of grammar on one side only
    // fails here.
    QTest::newRow("rendered") << QByteArray::fromStdString(renderStatusReport(upWith(handshake(181, 25))))
                              << OptionalReport(upWith(handshake(181, 25)));
    QTest::newRow("rendered, never") << QByteArray::fromStdString(renderStatusReport(upWith(handshake({}, {}))))
                                     << OptionalReport(upWith(handshake({}, {})));
}

void TestHandshakeReport::reportHandshakeLines()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalReport, expected);
    QCOMPARE(parseStatusReport(std::string_view(text.constData(), text.size())), expected);
}

QTEST_GUILESS_MAIN(TestHandshakeReport)
#include "tst_handshake_report.moc"
