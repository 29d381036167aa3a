// The resume watch against a real dbus-daemon on a private bus, with logind
// played by logind-standin, a separate process that owns its name there.

#include "LogindStandIn.h"
#include "ResumeWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString watchConnection = QStringLiteral("watch");

// Counts tarn.test.Standin.Mark, which the stand-in sends after the signals
// under test: once it is here, everything sent before it has been handled.
class MarkCounter : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public Q_SLOTS:
    void onMark() { ++count; }
};

} // namespace

class TestResumeWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wakesOnlyOnLogindsResume_data();
    void wakesOnlyOnLogindsResume();
    void staysSilentWithoutBus();

private:
    LogindStandIn m_logind;
};

void TestResumeWatch::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    const QString failure = m_logind.start(QStringLiteral(LOGIND_STANDIN));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(QDBusConnection::connectToBus(m_logind.address(), watchConnection).isConnected());
}

void TestResumeWatch::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(watchConnection);
}

void TestResumeWatch::wakesOnlyOnLogindsResume_data()
{
    QTest::addColumn<QByteArrayList>("sent");
    QTest::addColumn<int>("resumes");
    QTest::newRow("resume") << QByteArrayList { "wake" } << 1;
    QTest::newRow("going to sleep") << QByteArrayList { "sleep" } << 0;
    QTest::newRow("sleep, then resume") << QByteArrayList { "sleep", "wake" } << 1;
    QTest::newRow("resume from a connection that does not own the name") << QByteArrayList { "impostor-wake" } << 0;
    QTest::newRow("argument as text") << QByteArrayList { "wake-as-text" } << 0;
    QTest::newRow("no argument") << QByteArrayList { "wake-without-argument" } << 0;
    QTest::newRow("another object path") << QByteArrayList { "wake-elsewhere" } << 0;
}

void TestResumeWatch::wakesOnlyOnLogindsResume()
{
    QFETCH(QByteArrayList, sent);
    QFETCH(int, resumes);
    QDBusConnection bus(watchConnection);
    ResumeWatch watch(bus);
    QVERIFY(watch.isListening());
    QSignalSpy resumed(&watch, &ResumeWatch::resumed);
    MarkCounter marks;
    QVERIFY(bus.connect(QString(), QStringLiteral("/standin"), QStringLiteral("tarn.test.Standin"),
                        QStringLiteral("Mark"), &marks, SLOT(onMark())));
    // A call answered after the subscriptions were made: the bus has them now.
    QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value());

    for (const QByteArray &signal : sent)
        QVERIFY2(m_logind.tell(signal), signal.constData());
    QVERIFY(m_logind.tell("mark"));
    QTRY_COMPARE(marks.count, 1);
    QCOMPARE(resumed.count(), resumes);
}

void TestResumeWatch::staysSilentWithoutBus()
{
    // Whoever made it tells the user, once; the watch itself says nothing.
    static QStringList said;
    said.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { said << text; });
    ResumeWatch watch(QDBusConnection(QStringLiteral("no such connection")));
    qInstallMessageHandler(previous);
    QVERIFY(!watch.isListening());
    QCOMPARE(said, QStringList());
    QVERIFY(ResumeWatch::unavailableNote().contains(QStringLiteral("system bus")));
}

QTEST_GUILESS_MAIN(TestResumeWatch)
#include "tst_resume_watch.moc"
