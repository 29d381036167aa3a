// A hook planted in the user's configuration never runs as root. The test
// process moves into private mount and network namespaces with its own /run
// and a recording stand-in over /usr/bin/wg-quick, then connects through the
// real root helper from the build tree.

#include "BuildConfig.h"
#include "RootSandbox.h"
#include "WireGuardConfig.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString recordDirectory = QStringLiteral("/run/tarn-test");
QString g_skipReason;

// Before QCoreApplication, while the process has one thread.
QString prepareSandboxProcess()
{
    if (::access(tarn::build::builtHelperPath, X_OK) != 0)
        return QStringLiteral("the root helper is not built at ") + QString::fromLatin1(tarn::build::builtHelperPath);
    if (QString problem = rootsandbox::enter(rootsandbox::Network::privateNamespace); !problem.isEmpty())
        return problem;
    return rootsandbox::layWgQuickStandIn(recordDirectory);
}

QByteArray recorded(const QString &name)
{
    QFile file(recordDirectory + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPlantedHook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void connect_data();
    void connect();
    void refusesToRunWithoutRoot();
    void upTakesTheKillSwitchAsItsArgument_data();
    void upTakesTheKillSwitchAsItsArgument();
};

void TestPlantedHook::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("planted hook test skipped: ") + g_skipReason));
}

void TestPlantedHook::init()
{
    for (const char *name : { "args", "directory", "file", "config", "environment" })
        QFile::remove(recordDirectory + u'/' + QLatin1String(name));
}

void TestPlantedHook::connect_data()
{
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("planted");
    QTest::addColumn<QString>("refusal");
    // Planted in the file on disk after registration wrote it, rather than in the bytes handed to up.
    QTest::addColumn<bool>("inFile");
    QTest::newRow("nothing planted") << QByteArray() << QByteArray() << QString() << false;
    QTest::newRow("PreUp in [Interface]")
        << QByteArray("[Interface]\n") << QByteArray("PreUp = touch %1\n")
        << "The WireGuard configuration was refused: PreUp: key not allowed in [Interface]." << false;
    QTest::newRow("PostUp in [Peer]") << QByteArray("[Peer]\n") << QByteArray("PostUp = touch %1\n")
                                      << "The WireGuard configuration was refused: PostUp: key not allowed in [Peer]."
                                      << false;
    QTest::newRow("hook behind a DNS value")
        << QByteArray("DNS = 10.64.0.1") << QByteArray("; touch %1")
        << "The WireGuard configuration was refused: DNS: value outside its grammar." << false;
    // The tunnel starts from the bytes registration handed over: the file is not read again.
    QTest::newRow("PreUp in the file, after it was written")
        << QByteArray("[Interface]\n") << QByteArray("PreUp = touch %1\n") << QString() << true;
}

void TestPlantedHook::connect()
{
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, planted);
    QFETCH(QString, refusal);
    QFETCH(bool, inFile);

    QTemporaryDir scratch;
    const QString home = scratch.filePath("home");
    const QString marker = scratch.filePath("hook-ran");
    QVERIFY(QDir().mkpath(home));
    VpnDevice device;
    device.ipv4Cidr = QStringLiteral("10.64.0.2/32");
    device.ipv6Cidr = QStringLiteral("fd00:64::2/128");
    VpnRegion region;
    region.dnsServers = QStringLiteral("10.64.0.1");
    region.publicKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
    region.endpointHost = QStringLiteral("10.99.0.1");
    region.endpointPort = 51820;
    const QString config
        = WireGuardConfig::write(home, QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="), device, region);
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();

    // The hook, planted by another process of the same user: in the file
    // after the client wrote it, or in the bytes the tunnel is started with.
    QByteArray configuration = written;
    if (!after.isEmpty()) {
        QByteArray edited = written;
        const qsizetype at = edited.indexOf(after);
        QVERIFY(at >= 0);
        edited.insert(at + after.size(), QString::fromLatin1(planted).arg(marker).toUtf8());
        if (inFile) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(edited);
            file.close();
        } else {
            configuration = edited;
        }
    }

    WireGuardController::Environment environment;
    environment.wgQuickCandidates = { QStringLiteral("/usr/bin/wg-quick") };
    environment.runningAsRoot = [] { return true; };
    environment.helperPath = QString::fromLatin1(tarn::build::builtHelperPath);
    // No tunnel interface anywhere; the lookups show the first live check done.
    auto lookups = std::make_shared<int>(0);
    environment.interfacePresent = [lookups](const QString &) {
        ++*lookups;
        return false;
    };
    environment.pollInterval = std::chrono::hours(1);
    environment.settings = std::make_shared<QSettings>(scratch.filePath("settings.ini"), QSettings::IniFormat);
    WireGuardController controller(environment);
    QVERIFY(QTest::qWaitFor([&] { return *lookups == 1; }));

    QCoro::waitFor(controller.up("de", QStringLiteral("10.99.0.1:51820"), configuration));
    const auto removeTunnel = qScopeGuard([] { rootsandbox::removeInterface(QStringLiteral("tarn0")); });
    QVERIFY2(!QFile::exists(marker), "the planted hook ran");
    if (!refusal.isEmpty()) {
        QCOMPARE(controller.state(), TunnelState::error(refusal));
        QCOMPARE(recorded("args"), QByteArray());
        return;
    }
    QVERIFY2(controller.state().isConnected(), qPrintable(controller.state().message()));
    QCOMPARE(controller.state(), TunnelState::connected("de", QStringLiteral("10.99.0.1:51820")));
    QCOMPARE(recorded("args"), QByteArray("up\n/run/tarn/tarn0.conf\n"));
    QCOMPARE(recorded("directory"), QByteArray("700 0\n"));
    QCOMPARE(recorded("file"), QByteArray("600 0\n"));
    // The user's bytes, with only root's own choice added: the mark the kill
    // switch accepts (the endpoint was an address already).
    QCOMPARE(recorded("config"), QByteArray(written).replace("DNS = 10.64.0.1\n", "DNS = 10.64.0.1\nFwMark = 51820\n"));
    // Nothing of the caller's environment reaches wg-quick.
    QVERIFY(qEnvironmentVariableIsSet("TARN_CALLER_VARIABLE"));
    const QList<QByteArray> seen = recorded("environment").split('\0');
    QVERIFY(seen.contains("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
    QVERIFY(seen.contains("LC_ALL=C"));
    for (const QByteArray &entry : seen)
        QVERIFY2(!entry.startsWith("TARN_CALLER_VARIABLE") && !entry.startsWith("HOME="), entry.constData());
}

void TestPlantedHook::refusesToRunWithoutRoot()
{
    // The helper checks its own effective user, whoever starts it.
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/setpriv"),
                 { "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                   QString::fromLatin1(tarn::build::builtHelperPath), "up" });
    QVERIFY(helper.waitForStarted());
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished());
    QCOMPARE(helper.exitCode(), 1);
    QCOMPARE(helper.readAllStandardError(), QByteArray("tarn-helper: must run as root\n"));
}

void TestPlantedHook::upTakesTheKillSwitchAsItsArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("up alone") << QStringList { "up" };
    QTest::newRow("up with another word") << QStringList { "up", "on" };
    QTest::newRow("up with a word too many") << QStringList { "up", "armed", "armed" };
    QTest::newRow("another verb with it") << QStringList { "down", "unarmed" };
    QTest::newRow("the word alone") << QStringList { "armed" };
}

// Whether the block comes with the tunnel is up's second word, exactly one of
// two: anything else is refused before the configuration is read or anything runs.
void TestPlantedHook::upTakesTheKillSwitchAsItsArgument()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QStringList, arguments);
    QProcess helper;
    helper.start(QString::fromLatin1(tarn::build::builtHelperPath), arguments);
    QVERIFY(helper.waitForStarted());
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished());
    QCOMPARE(helper.exitCode(), 1);
    QVERIFY2(helper.readAllStandardError().startsWith("tarn-helper: usage: tarn-helper up armed|unarmed"),
             qPrintable(arguments.join(u' ')));
    QCOMPARE(helper.readAllStandardOutput(), QByteArray());
    QCOMPARE(recorded("args"), QByteArray());
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareSandboxProcess();
    qputenv("TARN_CALLER_VARIABLE", "from the caller");
    QCoreApplication app(argc, argv);
    TestPlantedHook test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_planted_hook.moc"
