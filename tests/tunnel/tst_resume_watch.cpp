// The resume watch against a real dbus-daemon on a private bus, with logind
// played by logind-standin, a separate process that owns its name there.

#include "ResumeWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString watchConnection = QStringLiteral("watch");

// Reads one line from a child, waiting at most ten seconds for it.
QByteArray readLine(QProcess &process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return QByteArray();
    }
    return process.readLine().trimmed();
}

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
    bool tell(const QByteArray &command);

    QProcess m_bus;
    QProcess m_logind;
};

void TestResumeWatch::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    m_bus.start(QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    const QString address = QString::fromUtf8(readLine(m_bus));
    QVERIFY2(address.startsWith(QLatin1String("unix:")), "dbus-daemon wrote no address");

    m_logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_logind.start(QStringLiteral(LOGIND_STANDIN), { address });
    QCOMPARE(readLine(m_logind), QByteArray("ready"));

    QVERIFY(QDBusConnection::connectToBus(address, watchConnection).isConnected());
}

void TestResumeWatch::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(watchConnection);
    for (QProcess *process : { &m_logind, &m_bus }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished();
    }
}

bool TestResumeWatch::tell(const QByteArray &command)
{
    m_logind.write(command + '\n');
    return readLine(m_logind) == "done";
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
        QVERIFY2(tell(signal), signal.constData());
    QVERIFY(tell("mark"));
    QTRY_COMPARE(marks.count, 1);
    QCOMPARE(resumed.count(), resumes);
}

void TestResumeWatch::staysSilentWithoutBus()
{
    QTest::ignoreMessage(QtInfoMsg, "No system bus: the tunnel is not checked on resume");
    ResumeWatch watch(QDBusConnection(QStringLiteral("no such connection")));
    QVERIFY(!watch.isListening());
}

QTEST_GUILESS_MAIN(TestResumeWatch)
#include "tst_resume_watch.moc"
