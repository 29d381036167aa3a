// The exclude verb's one line on standard input, refused whole unless it fits.

#include "ExclusionRequest.h"

#include <QTest>

using tarn::helper::ExclusionRequest;
using Kind = ExclusionRequest::Kind;

// QTest keeps each cell by its metatype; this declares the optional as one, so a row can hold
// either a request or none.
Q_DECLARE_METATYPE(std::optional<ExclusionRequest>)

class TestExclusionRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

// The columns are the raw bytes and the request they must give. Accepting rows pin each verb's
// shape, and refusing rows each break the grammar in one way.
void TestExclusionRequest::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<std::optional<ExclusionRequest>>("expected");
    // An empty optional, so a refusal can't be mistaken for a request whose pid is 0.
    const std::optional<ExclusionRequest> refused;
    QTest::newRow("start") << QByteArray("start 4242\n") << std::optional(ExclusionRequest { Kind::start, 4242 });
    QTest::newRow("stop") << QByteArray("stop 1\n") << std::optional(ExclusionRequest { Kind::stop, 1 });
    // A sweep names no process, so 0 fills its pid here, although 0 is refused as a pid after
    // start.
    QTest::newRow("sweep") << QByteArray("sweep\n") << std::optional(ExclusionRequest { Kind::sweep, 0 });
    QTest::newRow("largest pid") << QByteArray("start 4194304\n")
                                 << std::optional(ExclusionRequest { Kind::start, 4194304 });
    // One above the previous row's pid, so the two rows together pin the limit from both sides.
    QTest::newRow("beyond the largest pid") << QByteArray("start 4194305\n") << refused;
    QTest::newRow("pid zero") << QByteArray("start 0\n") << refused;
    QTest::newRow("leading zero") << QByteArray("start 0123\n") << refused;
    QTest::newRow("negative") << QByteArray("start -1\n") << refused;
    QTest::newRow("sign") << QByteArray("start +12\n") << refused;
    QTest::newRow("no line end") << QByteArray("start 12") << refused;
    QTest::newRow("two lines") << QByteArray("start 12\nstart 13\n") << refused;
    QTest::newRow("two pids") << QByteArray("start 12 13\n") << refused;
    QTest::newRow("carriage return") << QByteArray("start 12\r\n") << refused;
    QTest::newRow("tab") << QByteArray("start\t12\n") << refused;
    QTest::newRow("double space") << QByteArray("start  12\n") << refused;
    QTest::newRow("sweep with a pid") << QByteArray("sweep 12\n") << refused;
    QTest::newRow("upper case") << QByteArray("START 12\n") << refused;
    // The length is explicit because the literal holds a NUL: without it the array would end at
    // "start 12" and repeat the row with no line end.
    QTest::newRow("nul") << QByteArray("start 12\0\n", 10) << refused;
    QTest::newRow("empty") << QByteArray() << refused;
    // Twenty digits exceed a 64-bit integer, so overflow has to end in refusal and not in a
    // wrapped pid.
    QTest::newRow("huge number") << QByteArray("stop 99999999999999999999\n") << refused;
}

void TestExclusionRequest::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(std::optional<ExclusionRequest>, expected);
    // The view takes the array's length, so bytes after a NUL reach the parser too.
    QCOMPARE(tarn::helper::parseExclusionRequest(std::string_view(input.constData(), size_t(input.size()))), expected);
}

QTEST_APPLESS_MAIN(TestExclusionRequest)
#include "tst_exclusion_request.moc"
