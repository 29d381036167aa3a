// When WireGuard's record of the server's handshakes calls a tunnel silent,
// and when it only shows a tunnel that has nothing to send.

#include "HandshakeSilence.h"

#include <QTest>

using namespace std::chrono_literals;
using OptionalSeconds = std::optional<std::chrono::seconds>;
// Lets the optional pass through the QVariant cells of the test table.
Q_DECLARE_METATYPE(OptionalSeconds)

class TestHandshakeSilence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdict_data();
    void verdict();
};

// An empty handshakeAgo means there has never been a handshake, and an empty keepalive that none
// is set. Where silence is expected, its length is the handshake's age, or the time watched if
// there was none.
void TestHandshakeSilence::verdict_data()
{
    QTest::addColumn<std::optional<unsigned>>("handshakeAgo");
    QTest::addColumn<std::optional<unsigned>>("keepalive");
    QTest::addColumn<OptionalSeconds>("unansweredFor");
    QTest::addColumn<int>("watchedFor");
    QTest::addColumn<OptionalSeconds>("expected");
    using U = std::optional<unsigned>;
    const OptionalSeconds none;
    // One look, as a fresh process has it: only the keepalive shows sending.
    QTest::newRow("server gone 4 min, keepalive") << U(240) << U(25) << none << 0 << OptionalSeconds(240s);
    QTest::newRow("keepalive, renewed 2 min ago") << U(120) << U(25) << none << 0 << none;
    // With a keepalive of 25 seconds, 215 gives no verdict and 221 in the next row does, so the
    // limit lies between them.
    QTest::newRow("keepalive, past reject-after but within one interval and a retry")
        << U(215) << U(25) << none << 0 << none;
    QTest::newRow("keepalive, just past one interval and a retry")
        << U(221) << U(25) << none << 0 << OptionalSeconds(221s);
    QTest::newRow("idle for an hour, no keepalive") << U(3600) << U() << none << 0 << none;
    // The handshake is 600 seconds old, far beyond the 221 that is enough above, but the limit
    // grows with the interval.
    QTest::newRow("keepalive too sparse to tell") << U(600) << U(300) << none << 0 << none;
    QTest::newRow("never, first look") << U() << U(25) << none << 0 << none;
    // The counters, watched over time, show sends that got nothing back.
    QTest::newRow("no keepalive, sends unanswered 20 s, stale")
        << U(400) << U() << OptionalSeconds(20s) << 60 << OptionalSeconds(400s);
    // The same 20 unanswered seconds as in the row above; only the handshake's age, 170 instead of
    // 400, changes the verdict.
    QTest::newRow("no keepalive, sends unanswered 20 s, fresh session")
        << U(170) << U() << OptionalSeconds(20s) << 60 << none;
    QTest::newRow("no keepalive, stale, send unanswered only 5 s (a handshake under way)")
        << U(400) << U() << OptionalSeconds(5s) << 60 << none;
    // The result is the 240 seconds watched, not the 200 for which sends went unanswered.
    QTest::newRow("never, sending unanswered, watched 4 min")
        << U() << U() << OptionalSeconds(200s) << 240 << OptionalSeconds(240s);
    QTest::newRow("never, sending unanswered, watched 1 min") << U() << U() << OptionalSeconds(50s) << 60 << none;
    // A keepalive counts as sending even without unanswered sends, but only watching shows
    // silence: the first look, at 0 seconds, gives none.
    QTest::newRow("never, keepalive, watched 5 min") << U() << U(25) << none << 300 << OptionalSeconds(300s);
}

void TestHandshakeSilence::verdict()
{
    QFETCH(std::optional<unsigned>, handshakeAgo);
    QFETCH(std::optional<unsigned>, keepalive);
    QFETCH(OptionalSeconds, unansweredFor);
    QFETCH(int, watchedFor);
    QFETCH(OptionalSeconds, expected);
    const HandshakeFacts facts { { handshakeAgo, keepalive }, unansweredFor, std::chrono::seconds(watchedFor) };
    // Comparing the optionals checks both whether there is a verdict and how many seconds it
    // names.
    QCOMPARE(handshakeSilence(facts), expected);
}

QTEST_GUILESS_MAIN(TestHandshakeSilence)
#include "tst_handshake_silence.moc"
