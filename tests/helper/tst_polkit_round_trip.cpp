// The generated polkit files, checked against polkit's DTD, and a real round
// trip: a private system bus on the standard socket path (in a private mount
// namespace), polkitd activated from it with the generated action, and rules
// that grant or deny the unprivileged user "nobody". The client runs as that
// user and goes through the real setuid pkexec to the helper, which runs a
// recording stand-in for wg-quick.

#include "BuildConfig.h"
#include "RootSandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString world = QStringLiteral("/run/tarn-polkit");
const QString helperInWorld = world + QStringLiteral("/libexec/tarn-helper");
const QString records = world + QStringLiteral("/wg-quick");
const QString installedPath = QString::fromLatin1(tarn::build::installedHelperPath);
const QString dtd = QStringLiteral("/usr/share/polkit-1/policyconfig-1.dtd");
QString g_skipReason;

QString systemError(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

constexpr QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr QFile::Permissions executable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Before QCoreApplication, while the process has one thread.
QString prepareSandboxProcess()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private mount namespace and a system bus");
    for (const char *path : { "/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon",
                              "/usr/bin/setpriv", "/usr/bin/wg-quick" }) {
        if (::access(path, X_OK) != 0)
            return QStringLiteral("%1 is not installed").arg(QLatin1String(path));
    }
    if (!::getpwnam("nobody") || !::getpwnam("polkitd"))
        return QStringLiteral("the users nobody and polkitd are needed");
    if (QString problem = rootsandbox::enter(rootsandbox::Network::privateNamespace); !problem.isEmpty())
        return problem;
    if (::mount("tarn-rules", "/etc/polkit-1/rules.d", "tmpfs", 0, "mode=755") != 0)
        return systemError("mounting private polkit rules");
    QDir().mkpath(QStringLiteral("/run/dbus"));

    // What the test user runs must be readable by it: copies in a 0755 directory.
    QDir().mkpath(world);
    if (!writeFile(helperInWorld, readAll(QString::fromLatin1(tarn::build::builtHelperPath)), executable)
        || !writeFile(world + QStringLiteral("/client"), readAll(QStringLiteral(TARN_POLKIT_CLIENT)), executable))
        return QStringLiteral("cannot copy the helper and the client");
    // The action pkexec looks up names the helper path it is given.
    QByteArray policy = readAll(QStringLiteral(TARN_POLKIT_POLICY));
    policy.replace(installedPath.toUtf8(), helperInWorld.toUtf8());
    if (!writeFile(world + QStringLiteral("/actions/com.fellcraft.tarn.policy"), policy, readable))
        return QStringLiteral("cannot write the policy");
    const QByteArray layers = "lowerdir=" + QFile::encodeName(world) + "/actions:/usr/share/polkit-1/actions";
    if (::mount("tarn-actions", "/usr/share/polkit-1/actions", "overlay", MS_RDONLY, layers.constData()) != 0)
        return systemError("laying the policy over polkit's actions");

    if (QString problem = rootsandbox::layWgQuickStandIn(records); !problem.isEmpty())
        return problem;

    const QString busConfig
        = QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <type>system</type>\n"
                         "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <servicedir>/usr/share/dbus-1/system-services</servicedir>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow user=\"*\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "    <allow send_destination=\"*\"/>\n"
                         "    <allow receive_sender=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n");
    if (!writeFile(world + QStringLiteral("/system-bus.conf"), busConfig.toUtf8(), readable))
        return QStringLiteral("cannot write the bus configuration");
    return QString();
}

// The user's configuration, as the client writes it, owned by the test user.
bool writeUserConfiguration(const QString &path)
{
    const QByteArray text = "# TARN WireGuard configuration\n[Interface]\n"
                            "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                            "Address = 10.64.0.2/32, fd00:64::2/128\nDNS = 10.64.0.1\n\n[Peer]\n"
                            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                            "Endpoint = 10.99.0.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n";
    const passwd *nobody = ::getpwnam("nobody");
    const QString home = path.section(u'/', 0, -4);
    QDir().mkpath(path.section(u'/', 0, -2));
    if (!writeFile(path, text, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    for (const QString &owned : { home, home + "/.config", home + "/.config/tarn", path }) {
        if (::chown(QFile::encodeName(owned).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return false;
    }
    return true;
}

// The private system bus; polkitd is activated from it on the first call.
class SystemBus
{
public:
    SystemBus()
    {
        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.start(QStringLiteral("/usr/bin/dbus-daemon"),
                    { QStringLiteral("--config-file=") + world + QStringLiteral("/system-bus.conf"),
                      QStringLiteral("--nofork"), QStringLiteral("--nopidfile") });
        m_bus.waitForStarted();
        const QDeadlineTimer deadline(10000);
        while (!QFile::exists(QStringLiteral("/run/dbus/system_bus_socket")) && !deadline.hasExpired())
            QThread::msleep(20);
    }

    ~SystemBus()
    {
        // Its activated polkitd is its child: ended by its pid, then the bus.
        const QByteArray children = readAll(QStringLiteral("/proc/%1/task/%1/children").arg(m_bus.processId()));
        for (const QByteArray &pid : children.split(' ')) {
            if (pid.toInt() > 0)
                ::kill(pid.toInt(), SIGTERM);
        }
        m_bus.terminate();
        m_bus.waitForFinished(5000);
        QFile::remove(QStringLiteral("/run/dbus/system_bus_socket"));
    }

    bool isRunning() const { return m_bus.state() == QProcess::Running; }

private:
    QProcess m_bus;
};

} // namespace

class TestPolkitRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void policyIsValid();
    void rulesNameTheInstalledHelper();
    void roundTrip_data();
    void roundTrip();
};

void TestPolkitRoundTrip::policyIsValid()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty() || !QFile::exists(dtd))
        QSKIP("xmllint or polkit's policyconfig-1.dtd is not installed");
    const QString policy = QStringLiteral(TARN_POLKIT_POLICY);
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), { "--noout", "--nonet", "--dtdvalid", dtd, policy });
    QVERIFY(lint.waitForFinished());
    QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());

    const auto xpath = [&](const QString &expression) {
        QProcess query;
        query.start(QStringLiteral("xmllint"), { "--nonet", "--xpath", expression, policy });
        query.waitForFinished();
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    };
    const QString action = QStringLiteral("//action[@id='com.fellcraft.tarn.tunnel']");
    QCOMPARE(xpath(action + "/annotate[@key='org.freedesktop.policykit.exec.path']/text()"), installedPath);
    QCOMPARE(xpath(action + "/message/text()"),
             QStringLiteral("Authentication is required to bring the TARN VPN tunnel up or down"));
    QCOMPARE(xpath(action + "/defaults/allow_any/text()"), QStringLiteral("auth_admin"));
    QCOMPARE(xpath(action + "/defaults/allow_inactive/text()"), QStringLiteral("auth_admin"));
    QCOMPARE(xpath(action + "/defaults/allow_active/text()"), QStringLiteral("auth_admin_keep"));
}

void TestPolkitRoundTrip::rulesNameTheInstalledHelper()
{
    const QByteArray rules = readAll(QStringLiteral(TARN_POLKIT_RULES));
    QVERIFY(rules.contains("action.id == \"com.fellcraft.tarn.tunnel\""));
    QVERIFY(rules.contains("action.lookup(\"program\") == \"" + installedPath.toUtf8() + "\""));
    for (const char *group : { "sudo", "wheel", "netdev" })
        QVERIFY(rules.contains("subject.isInGroup(\"" + QByteArray(group) + "\")"));
}

void TestPolkitRoundTrip::roundTrip_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("granted") << "YES"
                             << "up"
                             << "connected";
    QTest::newRow("denied") << "NO"
                            << "up"
                            << "error: Authorization failed: Not authorized.";
    // Reading the state has an action of its own that asks nobody.
    QTest::newRow("status while the tunnel is denied") << "NO"
                                                       << "status"
                                                       << "status: tunnel down, block off";
}

void TestPolkitRoundTrip::roundTrip()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("polkit round trip skipped: ") + g_skipReason));
    QFETCH(QString, result);
    QFETCH(QString, verb);
    QFETCH(QString, outcome);

    // The generated rule (which never matches here: no logind, so no active
    // session) loads beside the test's own, which decides by user name.
    QByteArray generated = readAll(QStringLiteral(TARN_POLKIT_RULES));
    generated.replace(installedPath.toUtf8(), helperInWorld.toUtf8());
    QVERIFY(writeFile("/etc/polkit-1/rules.d/50-com.fellcraft.tarn.rules", generated, readable));
    const QByteArray decision = QStringLiteral("polkit.addRule(function(action, subject) {\n"
                                               "    if (action.id == \"com.fellcraft.tarn.tunnel\" && "
                                               "subject.user == \"nobody\")\n"
                                               "        return polkit.Result.%1;\n"
                                               "});\n")
                                    .arg(result)
                                    .toUtf8();
    QVERIFY(writeFile("/etc/polkit-1/rules.d/10-test-decision.rules", decision, readable));
    const QString config = world + QStringLiteral("/home/.config/tarn/wg0.conf");
    QVERIFY(writeUserConfiguration(config));
    QFile::remove(records + QStringLiteral("/args"));

    SystemBus bus;
    QVERIFY(bus.isRunning());
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/setpriv"),
                 { "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", world + "/client", helperInWorld,
                   config, world + "/home/settings.ini", verb });
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()).trimmed(), outcome);
    const bool ran = result == "YES" && verb == "up";
    QCOMPARE(readAll(records + QStringLiteral("/args")), ran ? QByteArray("up\n/run/tarn/tarn0.conf\n") : QByteArray());
    if (ran)
        rootsandbox::removeInterface(QStringLiteral("tarn0"));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareSandboxProcess();
    QCoreApplication app(argc, argv);
    TestPolkitRoundTrip test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_polkit_round_trip.moc"
