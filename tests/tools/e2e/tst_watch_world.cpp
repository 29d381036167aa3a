// `tarnctl watch --json` for real, inside the world of scripts/e2e-world.sh:
// the watch runs beside the user's own tarnctl commands, a resume makes it
// look at a tunnel whose server has forgotten the device, and it heals the
// tunnel with a fresh device. logind is played by logind-standin on a private
// bus that the watch takes for its system bus.

#include "CommandRun.h"
#include "LogindStandIn.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <net/if.h>
#include <unistd.h>

using testsupport::waitUntil;

namespace {

const QString seededAccount = QStringLiteral("4929301758836401");
const QString tarnctl = QStringLiteral(TARNCTL);
const QString tunnel = QStringLiteral("tarn0");
// The server's own address inside the tunnel: anything sent there goes through it.
const QHostAddress serverInside(QStringLiteral("10.64.0.1"));

using Run = testsupport::CommandRun;

Run run(const QStringList &argv, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        const QByteArray &input = {})
{
    return testsupport::runCommand(argv, { .input = input, .environment = environment });
}

QString skipReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for the world's network namespaces");
    if (qEnvironmentVariable("TARN_WORLD") != QStringLiteral("1"))
        return QStringLiteral("runs only inside scripts/e2e-world.sh");
    for (const char *tool : { "wg", "wg-quick", "wireguard-go", "ip", "nsenter", "dbus-daemon" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), { "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    return QString();
}

// Every line of the watch is one object with exactly these keys and types.
bool isWatchLine(const QJsonObject &line)
{
    const QJsonValue error = line.value(QStringLiteral("error"));
    return line.size() == 7 && !line.value(QStringLiteral("time")).toString().isEmpty()
        && line.value(QStringLiteral("state")).isString() && line.value(QStringLiteral("regionId")).isString()
        && line.value(QStringLiteral("noReply")).isString() && line.value(QStringLiteral("reconnecting")).isBool()
        && line.value(QStringLiteral("blocking")).isBool() && (error.isNull() || error.isString());
}

bool isConnectedAndAnswering(const QJsonObject &line)
{
    return line.value(QStringLiteral("state")).toString() == QLatin1String("connected")
        && !line.value(QStringLiteral("reconnecting")).toBool()
        && line.value(QStringLiteral("noReply")).toString().isEmpty();
}

bool showsTheDeadTunnel(const QJsonObject &line)
{
    return !line.value(QStringLiteral("noReply")).toString().isEmpty()
        || line.value(QStringLiteral("reconnecting")).toBool();
}

// `tarnctl watch --json` as a child: each complete line as it arrives, parsed,
// with the moment it came.
class Watch : public QObject
{
public:
    struct Line {
        QByteArray text;
        QJsonObject object;
        QElapsedTimer arrived;
    };
    QProcess process;
    QList<Line> lines;

    void start(const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&process, &QProcess::readyReadStandardOutput, this, &Watch::take);
        process.start(tarnctl, { QStringLiteral("watch"), QStringLiteral("--json") });
        process.closeWriteChannel();
    }

    // The first line from `from` on that fits, or -1.
    qsizetype find(qsizetype from, const std::function<bool(const QJsonObject &)> &fits) const
    {
        for (qsizetype at = from; at < lines.size(); ++at) {
            if (fits(lines.at(at).object))
                return at;
        }
        return -1;
    }

    QString transcript() const
    {
        QStringList text;
        for (const Line &line : lines)
            text.append(QString::fromUtf8(line.text.trimmed()));
        return QStringLiteral("watch printed:\n") + text.join(u'\n');
    }

    void take()
    {
        while (process.canReadLine()) {
            Line line;
            line.arrived.start();
            line.text = process.readLine();
            line.object = QJsonDocument::fromJson(line.text).object();
            lines.append(std::move(line));
        }
    }
};

bool interfacePresent(const QString &name)
{
    return ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

} // namespace

class TestWatchWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void healsAfterAResume();
    void cleanupTestCase();

private:
    bool m_inWorld = false;
    QTemporaryDir m_files;
    LogindStandIn m_logind;
    // What every tarnctl here runs with: the private bus as its system bus.
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    Watch m_watch;
};

void TestWatchWorld::initTestCase()
{
    if (const QString reason = skipReason(); !reason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("watch world test skipped: ") + reason));
    m_inWorld = true;
    QVERIFY(m_files.isValid());

    // A socket with a path, as the system bus has.
    const QString address = QStringLiteral("unix:path=") + m_files.filePath(QStringLiteral("system_bus_socket"));
    const QString failure = m_logind.start(QStringLiteral(LOGIND_STANDIN), address);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);

    const Run login = run({ tarnctl, QStringLiteral("login") }, m_environment, seededAccount.toLatin1() + '\n');
    QVERIFY2(login.exitCode == 0, qPrintable(login.out + login.err));
}

void TestWatchWorld::cleanupTestCase()
{
    if (m_watch.process.state() != QProcess::NotRunning) {
        m_watch.process.kill();
        m_watch.process.waitForFinished();
    }
    // A failed case must not leave the tunnel up for the world to tear down.
    if (m_inWorld && interfacePresent(tunnel))
        run({ tarnctl, QStringLiteral("disconnect") }, m_environment);
}

void TestWatchWorld::healsAfterAResume()
{
    m_watch.start(m_environment);
    QVERIFY2(waitUntil([&] { return !m_watch.lines.isEmpty(); }, 20000), "the watch printed nothing");

    // The user connects from another process; the watch sees it at its next poll.
    const Run connected = run({ tarnctl, QStringLiteral("connect"), QStringLiteral("sg") }, m_environment);
    QVERIFY2(connected.exitCode == 0, qPrintable(connected.out + connected.err));
    QVERIFY2(waitUntil([&] { return m_watch.find(0, isConnectedAndAnswering) >= 0; }, 20000),
             qPrintable(m_watch.transcript()));
    const QString regionId = m_watch.lines.at(m_watch.find(0, isConnectedAndAnswering))
                                 .object.value(QStringLiteral("regionId"))
                                 .toString();
    QCOMPARE(regionId, QStringLiteral("sg"));
    const QString deadKey = run({ "wg", "show", tunnel, "public-key" }).out.trimmed();
    QVERIFY(!deadKey.isEmpty());

    // Something keeps sending through the tunnel, as a browser would.
    QUdpSocket sender;
    QTimer traffic;
    QObject::connect(&traffic, &QTimer::timeout, &sender,
                     [&sender] { sender.writeDatagram(QByteArrayLiteral("ping"), serverInside, 9); });
    traffic.start(200);

    // The server forgets this device: the tunnel is up and dead. wireguard-go's
    // control socket lives in the server side's own /run.
    const Run removed = run({ "nsenter", "--target", qEnvironmentVariable("TARN_WORLD_SERVER_PID"), "--net", "--mount",
                              "--", "wg", "set", "wgsrv", "peer", deadKey, "remove" });
    QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));

    const qsizetype beforeResume = m_watch.lines.size();
    const qint64 resumedAtSecond = QDateTime::currentSecsSinceEpoch();
    QVERIFY(m_logind.tell("wake"));
    QElapsedTimer sinceResume;
    sinceResume.start();

    // The resume starts a probe, whose verdict is promised within 15 s.
    QVERIFY2(waitUntil([&] { return m_watch.find(beforeResume, showsTheDeadTunnel) >= 0; }, 15000),
             qPrintable(m_watch.transcript()));
    const qsizetype verdict = m_watch.find(beforeResume, showsTheDeadTunnel);
    // Healing registers a fresh device, which the service makes the server's peer.
    QVERIFY2(waitUntil([&] { return m_watch.find(verdict + 1, isConnectedAndAnswering) >= 0; }, 120000),
             qPrintable(m_watch.transcript()));
    const Watch::Line healed = m_watch.lines.at(m_watch.find(verdict + 1, isConnectedAndAnswering));
    qInfo("from the resume signal to the healed line: %lld ms",
          qlonglong(sinceResume.elapsed() - healed.arrived.elapsed()));
    qInfo("what the watch printed:\n%s", qPrintable(m_watch.transcript()));
    QCOMPARE(healed.object.value(QStringLiteral("regionId")).toString(), regionId);

    const QString freshKey = run({ "wg", "show", tunnel, "public-key" }).out.trimmed();
    QVERIFY(!freshKey.isEmpty());
    QVERIFY(freshKey != deadKey);
    // "<server key>\t<seconds since the epoch>": the server answered the fresh
    // device's handshake, which only a peer it knows gets.
    QVERIFY2(waitUntil(
                 [&] {
                     const QString handshake = run({ "wg", "show", tunnel, "latest-handshakes" }).out.trimmed();
                     return handshake.section(u'\t', 1).toLongLong() >= resumedAtSecond;
                 },
                 15000),
             "the server never answered the fresh device");
    traffic.stop();

    // Stopped as a service manager stops it: at once, cleanly, every line whole.
    m_watch.process.terminate();
    QVERIFY(m_watch.process.waitForFinished(10000));
    QCOMPARE(m_watch.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_watch.process.exitCode(), 0);
    m_watch.take();
    QVERIFY2(m_watch.process.bytesAvailable() == 0, "the last line was cut short");
    for (const Watch::Line &line : std::as_const(m_watch.lines))
        QVERIFY2(line.text.endsWith('\n') && isWatchLine(line.object), line.text.constData());

    const Run disconnected = run({ tarnctl, QStringLiteral("disconnect") }, m_environment);
    QVERIFY2(disconnected.exitCode == 0, qPrintable(disconnected.out + disconnected.err));
    QVERIFY(!interfacePresent(tunnel));
}

QTEST_GUILESS_MAIN(TestWatchWorld)
#include "tst_watch_world.moc"
