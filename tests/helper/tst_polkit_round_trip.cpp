// The generated polkit policy, checked against polkit's DTD, and a real round
// trip: a private system bus on the standard socket path (in a private mount
// namespace), polkitd activated from it with the generated actions, and the
// real pkttyagent (on a pseudo-terminal) as the authentication agent of the
// client. The client runs as the unprivileged user "nobody" and goes through
// the real setuid pkexec to the helper, which runs a recording stand-in for
// wg-quick. There is no logind here, so no session is ever active: a rule
// stands in for one, answering for "nobody" what the policy's allow_active
// says for each action ("desk"), or leaves the policy's allow_any to decide
// ("away"). pkexec picks an action by table order among those matching the
// helper, so every verb runs with unrelated actions installed beside ours
// too, and a rule logs each action polkitd is asked about.

#include "BuildConfig.h"
#include "BusConfig.h"
#include "CommandRun.h"
#include "RootSandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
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

using testsupport::systemError;

namespace {

const QString world = QStringLiteral("/run/tarn-polkit");
const QString helperInWorld = world + QStringLiteral("/libexec/tarn-helper");
const QString records = world + QStringLiteral("/wg-quick");
const QString installedPath = QString::fromLatin1(tarn::build::installedHelperPath);
const QString dtd = QStringLiteral("/usr/share/polkit-1/policyconfig-1.dtd");
QString g_skipReason;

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
                              "/usr/bin/setpriv", "/usr/bin/wg-quick", "/usr/bin/pkttyagent", "/usr/bin/script" }) {
        if (::access(path, X_OK) != 0)
            return QStringLiteral("%1 is not installed").arg(QLatin1String(path));
    }
    if (!::getpwnam("nobody") || !::getpwnam("polkitd"))
        return QStringLiteral("the users nobody and polkitd are needed");
    if (QString problem = rootsandbox::enter(rootsandbox::Network::privateNamespace); !problem.isEmpty())
        return problem;
    if (::mount("tarn-rules", "/etc/polkit-1/rules.d", "tmpfs", 0, "mode=755") != 0)
        return systemError("mounting private polkit rules");
    // The helper's lockdown marker lives here: the test's own.
    // The mount point is the machine's own: made as the package's helper makes it.
    if (::mkdir("/var/lib/tarn", 0700) != 0 && errno != EEXIST)
        return systemError("making /var/lib/tarn");
    if (::mount("tarn-state", "/var/lib/tarn", "tmpfs", 0, "mode=700") != 0)
        return systemError("mounting a private /var/lib/tarn");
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
    // polkitd as the bus would start it, but saying what its rules log.
    const QByteArray service = "[D-BUS Service]\nName=org.freedesktop.PolicyKit1\n"
                               "Exec=/usr/bin/stdbuf -oL -eL /usr/lib/polkit-1/polkitd\nUser=root\n";
    if (!writeFile(world + QStringLiteral("/services/org.freedesktop.PolicyKit1.service"), service, readable))
        return QStringLiteral("cannot write polkitd's bus service");

    if (QString problem = rootsandbox::layWgQuickStandIn(records); !problem.isEmpty())
        return problem;

    const QByteArray busConfig
        = testsupport::busConfig(testsupport::BusType::system, QStringLiteral("unix:path=/run/dbus/system_bus_socket"),
                                 world + QStringLiteral("/services"));
    if (!writeFile(world + QStringLiteral("/system-bus.conf"), busConfig, readable))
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

// The private system bus; polkitd is activated from it on the first call,
// and what it prints (its rules' log lines) comes out of the bus.
class SystemBus
{
public:
    SystemBus()
    {
        m_bus.setProcessChannelMode(QProcess::MergedChannels);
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

    // The actions the rule was asked about so far, each once, in order.
    QStringList checkedActions()
    {
        m_bus.waitForReadyRead(200);
        m_said += QString::fromUtf8(m_bus.readAll());
        QStringList actions;
        static const QRegularExpression check(QStringLiteral("CHECK ([a-z0-9.-]+)"));
        for (auto match = check.globalMatch(m_said); match.hasNext();) {
            const QString action = match.next().captured(1);
            if (!actions.contains(action))
                actions << action;
        }
        return actions;
    }

    QString said() const { return m_said; }

private:
    QProcess m_bus;
    QString m_said;
};

// The real text agent, on a pseudo-terminal of its own, registered for one
// process: whatever polkit asks it shows up in its output. It never answers.
class AgentStandIn
{
public:
    explicit AgentStandIn(qint64 subject)
    {
        m_agent.setProcessChannelMode(QProcess::MergedChannels);
        m_agent.start(QStringLiteral("/usr/bin/script"),
                      { "-qfc", QStringLiteral("/usr/bin/pkttyagent --process %1").arg(subject), "/dev/null" });
        m_agent.waitForStarted();
        // pkttyagent says nothing once registered; it takes well under this.
        QThread::msleep(1500);
    }

    ~AgentStandIn() { dismiss(); }

    QString asked()
    {
        m_agent.waitForReadyRead(100);
        m_said += QString::fromUtf8(m_agent.readAll());
        return m_said;
    }

    // Closes the dialog unanswered, as a person pressing Cancel would.
    void dismiss()
    {
        if (m_agent.state() == QProcess::NotRunning)
            return;
        asked();
        m_agent.terminate();
        if (!m_agent.waitForFinished(3000))
            m_agent.kill();
        m_agent.waitForFinished();
    }

private:
    QProcess m_agent;
    QString m_said;
};

// "yes", "auth_admin_keep"... as a rule's polkit.Result.
QString resultName(const QString &implicit)
{
    return implicit.toUpper();
}

QString xpath(const QString &file, const QString &expression)
{
    QProcess query;
    query.start(QStringLiteral("xmllint"), { "--nonet", "--xpath", expression, file });
    query.waitForFinished();
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

// Every verb the helper takes.
const QStringList verbs { "up",           "down",          "hold",        "release",      "arm",  "status",
                          "open-service", "close-service", "lockdown-on", "lockdown-off", "boot", "exclude" };
// The verbs a user at the desk runs without a password.
const QStringList deskVerbs { "up",           "down",          "hold",        "release", "arm",
                              "open-service", "close-service", "lockdown-on", "exclude" };
const QString genericAction = QStringLiteral("org.freedesktop.policykit.exec");

QString actionOf(const QString &verb)
{
    return verb == QLatin1String("boot") ? genericAction : QStringLiteral("com.fellcraft.tarn.") + verb;
}

// What the client prints when the helper ran for it.
QString ranOutcome(const QString &verb)
{
    if (verb == QLatin1String("up"))
        return QStringLiteral("connected");
    if (verb == QLatin1String("down"))
        return QStringLiteral("disconnected");
    if (verb == QLatin1String("status"))
        return QStringLiteral("status: tunnel down, block off");
    return QStringLiteral("helper ran");
}

// N unrelated actions, all refused, laid with ours over polkit's own
// directory: they move ours around in polkitd's table.
QString layActions(int extra)
{
    static bool laid = false;
    const QByteArray target = "/usr/share/polkit-1/actions";
    if (laid && ::umount2(target.constData(), MNT_DETACH) != 0)
        return systemError("lifting the last actions layer");
    laid = false;
    QByteArray dummies = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE policyconfig PUBLIC\n"
                         " \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n<policyconfig>\n";
    for (int n = 1; n <= extra; ++n) {
        dummies += "  <action id=\"org.example.other.a" + QByteArray::number(n)
            + "\">\n    <description>Other</description>\n    <message>Other</message>\n"
              "    <defaults><allow_any>no</allow_any><allow_inactive>no</allow_inactive>"
              "<allow_active>no</allow_active></defaults>\n  </action>\n";
    }
    dummies += "</policyconfig>\n";
    const QString others = world + QStringLiteral("/others/org.example.other.policy");
    QDir().mkpath(world + QStringLiteral("/others"));
    QFile::remove(others);
    if (extra > 0 && !writeFile(others, dummies, readable))
        return QStringLiteral("cannot write the other actions");
    const QByteArray layers
        = "lowerdir=" + QFile::encodeName(world) + "/actions:" + QFile::encodeName(world) + "/others:" + target;
    if (::mount("tarn-actions", target.constData(), "overlay", MS_RDONLY, layers.constData()) != 0)
        return systemError("laying the policy over polkit's actions");
    laid = true;
    return QString();
}

// The helper's own way back to a machine with nothing of ours on it: run as
// root, without pkexec.
void clearHelperState()
{
    for (const char *verb : { "lockdown-off", "release", "close-service" }) {
        QProcess helper;
        helper.start(helperInWorld, { QString::fromLatin1(verb) });
        helper.closeWriteChannel();
        helper.waitForFinished(30000);
    }
}

} // namespace

class TestPolkitRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void policyIsValid();
    void everyActionNamesItsVerb_data();
    void everyActionNamesItsVerb();
    void roundTrip_data();
    void roundTrip();

private:
    static bool waitUntilAsked(AgentStandIn &agent, const QString &action);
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

    // An action for the helper without a verb would match every verb.
    const QString count = QStringLiteral("count(//action[annotate[@key='org.freedesktop.policykit.exec.path']])");
    const QString named = QStringLiteral("count(//action[annotate[@key='org.freedesktop.policykit.exec.path']]"
                                         "[annotate[@key='org.freedesktop.policykit.exec.argv1']])");
    QCOMPARE(xpath(policy, count), QString::number(verbs.size() - 1));
    QCOMPARE(xpath(policy, named), xpath(policy, count));
    QCOMPARE(xpath(policy, QStringLiteral("count(//action)")), xpath(policy, count));
    // The boot unit's verb is nobody else's.
    QCOMPARE(
        xpath(policy, QStringLiteral("count(//annotate[@key='org.freedesktop.policykit.exec.argv1'][text()='boot'])")),
        QStringLiteral("0"));
}

void TestPolkitRoundTrip::everyActionNamesItsVerb_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("allowAny");
    QTest::addColumn<QString>("allowInactive");
    QTest::addColumn<QString>("allowActive");
    // The user at the desk, and only there, goes without a password.
    for (const QString &verb : deskVerbs)
        QTest::newRow(qPrintable(verb)) << verb << "auth_admin"
                                        << "auth_admin"
                                        << "yes";
    // Lockdown may have been made for everyone: an administrator lifts it.
    QTest::newRow("lockdown-off") << "lockdown-off"
                                  << "auth_admin"
                                  << "auth_admin"
                                  << "auth_admin_keep";
    // Reading the state changes nothing: anyone, anywhere.
    QTest::newRow("status") << "status"
                            << "yes"
                            << "yes"
                            << "yes";
}

void TestPolkitRoundTrip::everyActionNamesItsVerb()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
        QSKIP("xmllint is not installed");
    QFETCH(QString, verb);
    QFETCH(QString, allowAny);
    QFETCH(QString, allowInactive);
    QFETCH(QString, allowActive);
    const QString policy = QStringLiteral(TARN_POLKIT_POLICY);
    const QString action = QStringLiteral("//action[@id='%1']").arg(actionOf(verb));
    QCOMPARE(xpath(policy, action + "/annotate[@key='org.freedesktop.policykit.exec.path']/text()"), installedPath);
    QCOMPARE(xpath(policy, action + "/annotate[@key='org.freedesktop.policykit.exec.argv1']/text()"), verb);
    QCOMPARE(xpath(policy, action + "/defaults/allow_any/text()"), allowAny);
    QCOMPARE(xpath(policy, action + "/defaults/allow_inactive/text()"), allowInactive);
    QCOMPARE(xpath(policy, action + "/defaults/allow_active/text()"), allowActive);
    QVERIFY(xpath(policy, action + "/message/text()").startsWith(QStringLiteral("Authentication is required to ")));
}

void TestPolkitRoundTrip::roundTrip_data()
{
    // "desk": each of our actions answers as its policy says for an active
    // local session; "away": nothing answers, so the policy's allow_any
    // decides; "NO": every action of ours that changes anything is refused.
    QTest::addColumn<int>("extraActions");
    QTest::addColumn<QString>("decision");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("agentAsked");
    // The client lets the local network through: its word follows the verb.
    QTest::addColumn<bool>("lanAllowed");
    // The counts that broke a policy with an action for every verb: none,
    // more than 40, more than 140.
    for (const int extra : { 0, 50, 150 }) {
        const auto row = [extra](const QString &decision, const QString &verb, const QString &outcome, bool asked) {
            QTest::addRow("%s %s, %d other actions", qPrintable(verb), qPrintable(decision), extra)
                << extra << decision << verb << outcome << asked << false;
        };
        for (const QString &verb : deskVerbs)
            row("desk", verb, ranOutcome(verb), false);
        row("desk", "status", ranOutcome("status"), false);
        row("desk", "lockdown-off", "error: ", true);
        row("desk", "boot", "error: ", true);
        row("away", "status", ranOutcome("status"), false);
        row("away", "up", "error: ", true);
        row("away", "lockdown-off", "error: ", true);
    }
    // The LAN argument after the verb asks for nothing the verb alone does not.
    for (const QString verb : { "up", "arm", "lockdown-on" }) {
        QTest::addRow("%s desk, the local network allowed", qPrintable(verb))
            << 0 << "desk" << verb << ranOutcome(verb) << false << true;
    }
    QTest::newRow("denied") << 0 << "NO"
                            << "up"
                            << "error: Authorization failed: Not authorized." << false << false;
    // Reading the state has an action of its own that asks nobody.
    QTest::newRow("status while the tunnel is denied") << 0 << "NO"
                                                       << "status" << ranOutcome("status") << false << false;
}

void TestPolkitRoundTrip::roundTrip()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("polkit round trip skipped: ") + g_skipReason));
    QFETCH(int, extraActions);
    QFETCH(QString, decision);
    QFETCH(QString, verb);
    QFETCH(QString, outcome);
    QFETCH(bool, agentAsked);
    QFETCH(bool, lanAllowed);

    if (const QString problem = layActions(extraActions); !problem.isEmpty())
        QFAIL(qPrintable(problem));
    const QString policy = QStringLiteral(TARN_POLKIT_POLICY);
    QString rule = QStringLiteral("polkit.addRule(function(action, subject) {\n"
                                  "    if (action.id.indexOf(\"com.fellcraft.tarn.\") == 0 || action.id == \"%1\")\n"
                                  "        polkit.log(\"CHECK \" + action.id);\n"
                                  "    if (subject.user != \"nobody\")\n"
                                  "        return polkit.Result.NOT_HANDLED;\n")
                       .arg(genericAction);
    for (const QString &each : verbs) {
        if (each == QLatin1String("boot") || decision == QLatin1String("away"))
            continue;
        if (decision == QLatin1String("NO") && each == QLatin1String("status"))
            continue;
        const QString action = actionOf(each);
        const QString implicit = decision == QLatin1String("desk")
            ? resultName(xpath(policy, QStringLiteral("//action[@id='%1']/defaults/allow_active/text()").arg(action)))
            : decision;
        QVERIFY(!implicit.isEmpty());
        rule
            += QStringLiteral("    if (action.id == \"%1\")\n        return polkit.Result.%2;\n").arg(action, implicit);
    }
    rule += QStringLiteral("});\n");
    QVERIFY(writeFile("/etc/polkit-1/rules.d/10-test-decision.rules", rule.toUtf8(), readable));
    // Locked down before the request, so a lockdown-off that ran would show.
    const bool lockdownOff = verb == QLatin1String("lockdown-off");
    if (lockdownOff)
        QVERIFY(writeFile("/var/lib/tarn/lockdown", "tarn lockdown 1\nservice 192.0.2.10:443\n",
                          QFile::ReadOwner | QFile::WriteOwner));
    const QString config = world + QStringLiteral("/home/.config/tarn/wg0.conf");
    QVERIFY(writeUserConfiguration(config));
    QFile::remove(records + QStringLiteral("/args"));
    QFile::remove(world + QStringLiteral("/home/settings.ini"));
    if (lanAllowed)
        QVERIFY(writeFile(world + QStringLiteral("/home/settings.ini"), "[General]\ntarn.allowLocalNetwork=true\n",
                          readable | QFile::WriteOther));
    const auto cleanUp = qScopeGuard([] { clearHelperState(); });

    SystemBus bus;
    QVERIFY(bus.isRunning());
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/setpriv"),
                 { "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", world + "/client", helperInWorld,
                   config, world + "/home/settings.ini", verb });
    QVERIFY(client.waitForStarted());
    // setpriv becomes the client: the agent serves that process.
    AgentStandIn agent(client.processId());
    client.write("go\n");
    QVERIFY(client.waitForBytesWritten());
    client.closeWriteChannel();
    if (agentAsked) {
        QVERIFY2(waitUntilAsked(agent, actionOf(verb)), qPrintable(agent.asked()));
        QString asked = agent.asked();
        asked.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\n'; });
        qInfo("the agent was asked: %s", qPrintable(asked.simplified()));
        agent.dismiss();
    }
    QVERIFY(client.waitForFinished(60000));
    const QString said = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    QVERIFY2(outcome.endsWith(u' ') ? said.startsWith(outcome) : said == outcome, qPrintable(said));
    if (!agentAsked)
        QVERIFY2(!agent.asked().contains(QStringLiteral("AUTHENTICATING")), qPrintable(agent.asked()));

    // pkexec asked polkitd about the verb's own action. The app's controller
    // also looks at the state once on its own, under the status action.
    const QStringList checked = bus.checkedActions();
    qInfo("%s with %d other actions: polkitd was asked about %s", qPrintable(verb), extraActions,
          qPrintable(checked.join(QStringLiteral(", "))));
    QVERIFY2(checked.contains(actionOf(verb)), qPrintable(bus.said()));
    for (const QString &action : checked) {
        QVERIFY2(action == actionOf(verb) || action == actionOf(QStringLiteral("status")),
                 qPrintable(checked.join(u' ')));
    }

    // Unanswered, lockdown stays.
    if (lockdownOff) {
        QVERIFY(QFile::exists(QStringLiteral("/var/lib/tarn/lockdown")));
        QFile::remove(QStringLiteral("/var/lib/tarn/lockdown"));
    }
    const bool ran = said == ranOutcome(verb);
    // The word reached the helper through pkexec: the block it loaded lets the local network through.
    if (lanAllowed && verb == QLatin1String("arm")) {
        QProcess nft;
        nft.start(QStringLiteral("nft"), { "list", "table", "inet", "tarn_killswitch" });
        QVERIFY(nft.waitForFinished());
        const QByteArray table = nft.readAllStandardOutput();
        QVERIFY2(ran && table.contains("ip ttl 1 accept"), table.constData());
    }
    QCOMPARE(readAll(records + QStringLiteral("/args")),
             ran && verb == "up" ? QByteArray("up\n/run/tarn/tarn0.conf\n") : QByteArray());
    if (ran && verb == "up")
        rootsandbox::removeInterface(QStringLiteral("tarn0"));
}

bool TestPolkitRoundTrip::waitUntilAsked(AgentStandIn &agent, const QString &action)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const QString said = agent.asked();
        if (said.contains(QStringLiteral("AUTHENTICATING FOR ") + action))
            return true;
    }
    return false;
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareSandboxProcess();
    QCoreApplication app(argc, argv);
    TestPolkitRoundTrip test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_polkit_round_trip.moc"
