#include "FakeTools.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using OptionalText = std::optional<QString>;

Q_DECLARE_METATYPE(OptionalText)

// Readable failure messages for state comparisons.
char *toString(const TunnelState &state)
{
    const QString text
        = QStringLiteral("%1(%2%3%4)")
              .arg(QVariant::fromValue(state.kind()).toString(), state.regionId(),
                   state.endpoint() ? QStringLiteral(", ") + *state.endpoint() : QString(), state.message());
    return qstrdup(text.toUtf8().constData());
}

namespace {

// The harness's tunnel interface; only its fake interface table has it.
const QString tunnelInterface = QStringLiteral("tarntest0");
const QString tunnelActive = QStringLiteral("Interface tarntest0 active");
const QString debianRelease = QStringLiteral("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");

QCoro::Task<OptionalText> storedValue(OptionalText value)
{
    co_return value;
}

WireGuardController::RegionIdReader storedRegion(OptionalText value)
{
    return [value] { return storedValue(value); };
}

// Counts keychain reads and how many are in flight at once.
struct ReadLog {
    int calls = 0;
    int active = 0;
    int mostActive = 0;
};

QCoro::Task<OptionalText> slowRead(std::shared_ptr<ReadLog> log, std::chrono::milliseconds delay)
{
    ++log->calls;
    log->mostActive = std::max(log->mostActive, ++log->active);
    if (log->calls > 1)
        co_await QCoro::sleepFor(delay);
    --log->active;
    co_return QStringLiteral("fr");
}

// Stands in for the system's interface table: the test says whether the
// tunnel's interface is there, and sees every name the controller looks up.
struct FakeInterfaces {
    bool tunnelPresent = false;
    QStringList lookedUp;
};

// A fake wg-quick body that waits until the test releases it.
QString blockingBody(const FakeTools &tools)
{
    return QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done\nexit 0").arg(tools.path("release"));
}

class Harness
{
public:
    Harness()
    {
        environment.wgQuickCandidates = { tools.path("bin/wg-quick") };
        environment.wgCandidates = { tools.path("bin/wg") };
        environment.runningAsRoot = [] { return true; };
        environment.helperPath = tools.path("bin/tarn-helper");
        environment.configPath = tools.path("home/.config/tarn/wg0.conf");
        environment.interfaceName = tunnelInterface;
        environment.interfacePresent = [interfaces = interfaces](const QString &name) {
            interfaces->lookedUp << name;
            return interfaces->tunnelPresent && name == tunnelInterface;
        };
        environment.pollInterval = 1h;
        environment.settings = std::make_shared<QSettings>(tools.path("settings.ini"), QSettings::IniFormat);
        environment.osReleasePath = tools.writeFile("os-release", debianRelease.toUtf8());
        tools.writeFile("home/.config/tarn/wg0.conf", configuration);
    }

    // wg-quick is only looked for; the helper (run as root here) does the work.
    void writeHelper(const QString &upBody, const QString &downBody = QStringLiteral("exit 0"))
    {
        tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
        tools.writeHelper("bin/tarn-helper", upBody, downBody);
    }

    // The helper ran for the verb with the configuration's bytes (none for down) on its input.
    bool helperRan(const QString &verb) const
    {
        return tools.recordedArguments("helper") == QStringList { verb }
        && tools.recordedInput("helper") == (verb == u"up" ? configuration : QByteArray());
    }

    const QByteArray configuration = "# TARN WireGuard configuration\n[Interface]\n";

    // Built, with the first live check (queued by the constructor) already done.
    // The stored region is read at once here, so the check ends with its lookup.
    std::unique_ptr<WireGuardController> controller()
    {
        const qsizetype lookupsBefore = interfaces->lookedUp.size();
        auto built = std::make_unique<WireGuardController>(environment);
        if (!QTest::qWaitFor([&] { return interfaces->lookedUp.size() > lookupsBefore; }))
            qFatal("the first live status check never ran");
        return built;
    }

    std::shared_ptr<FakeInterfaces> interfaces = std::make_shared<FakeInterfaces>();
    FakeTools tools;
    WireGuardController::Environment environment;
};

void logPublishedChanges(WireGuardController *controller, QStringList *log)
{
    QObject::connect(controller, &WireGuardController::stateChanged, [=] { *log << "state"; });
    QObject::connect(controller, &WireGuardController::activeInterfaceChanged, [=] { *log << "activeInterface"; });
    QObject::connect(controller, &WireGuardController::lastStatusNoteChanged, [=] { *log << "lastStatusNote"; });
    QObject::connect(controller, &WireGuardController::wgQuickPathChanged, [=] { *log << "wgQuickPath"; });
    QObject::connect(controller, &WireGuardController::wgPathChanged, [=] { *log << "wgPath"; });
}

} // namespace

class TestWireGuardController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void up_data();
    void up();
    void upPublishesEachChangeInOrder();
    void failedUpKeepsTheExpectedRegion();
    void down_data();
    void down();
    void withoutWgQuickNothingRuns();
    void withoutConfigurationNothingRuns();
    void privileged_data();
    void privileged();
    void withoutHelperNothingRuns_data();
    void withoutHelperNothingRuns();
    void binaryDiscovery_data();
    void binaryDiscovery();
    void killSwitchPreference();
    void installCommand_data();
    void installCommand();

    void liveStatus_data();
    void liveStatus();
    void firstCheckRunsRightAfterConstruction();
    void pollingFollowsTheInterface();
    void pollingChecksNeverOverlap();
    void destructionStopsPolling();
};

void TestWireGuardController::up_data()
{
    QTest::addColumn<QString>("upBody");
    QTest::addColumn<bool>("present");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<OptionalText>("activeInterface");
    QTest::addColumn<OptionalText>("note");

    const TunnelState connected = TunnelState::connected("de", QStringLiteral("de-01.tarn.example:51820"));
    const OptionalText none;
    QTest::newRow("exit 0, interface found") << "echo '[#] ip link add wg0' >&2; exit 0" << true << connected
                                             << OptionalText(tunnelInterface) << OptionalText(tunnelActive);
    QTest::newRow("exit 0, no interface") << "exit 0" << false << connected << none << OptionalText("Tunnel active");
    QTest::newRow("already exists") << "echo \"wg-quick: \\`wg0' already exists\" >&2; exit 1" << true << connected
                                    << OptionalText(tunnelInterface) << OptionalText("Tunnel active");
    QTest::newRow("ALREADY EXISTS on stdout")
        << "echo 'Interface ALREADY Exists'; exit 1" << false << connected << none << OptionalText("Tunnel active");
    QTest::newRow("silent exit 1") << "exit 1" << false << TunnelState::error("wg-quick up failed (exit 1).") << none
                                   << none;
    QTest::newRow("blank stderr beats stdout") << "echo 'on stdout'; printf ' \\n\\t\\n' >&2; exit 3" << false
                                               << TunnelState::error("wg-quick up failed (exit 3).") << none << none;
    QTest::newRow("stdout when stderr is empty")
        << "printf 'first\\nlast words\\n\\n'; exit 2" << false << TunnelState::error("last words") << none << none;
    QTest::newRow("long multi-line complaint")
        << "echo 'noise on stdout'; printf '[#] ip link add wg0 type wireguard\\nError: Unknown device type.\\n"
           "[!] Missing WireGuard kernel module.\\n[#] wireguard-go wg0\\n  RTNETLINK answers: Operation not "
           "permitted\\n"
           "\\n   \\n' >&2; exit 1"
        << false << TunnelState::error("  RTNETLINK answers: Operation not permitted") << none << none;
    QTest::newRow("more than a pipe holds on both streams")
        << "i=0; while [ $i -lt 20 ]; do head -c 20000 /dev/zero | tr '\\0' o; head -c 20000 /dev/zero | tr '\\0' e "
           ">&2; "
           "i=$((i+1)); done; echo; echo >&2; echo 'final complaint' >&2; exit 1"
        << false << TunnelState::error("final complaint") << none << none;
    QTest::newRow("configuration refused")
        << "echo 'tarn-helper: refused: DNS: value outside its grammar' >&2; exit 2" << false
        << TunnelState::error("The WireGuard configuration was refused: DNS: value outside its grammar.") << none
        << none;
    // ip exits 2 on its own failures; without the helper's line that is wg-quick's complaint.
    QTest::newRow("wg-quick's own exit 2")
        << "echo 'RTNETLINK answers: Operation not permitted' >&2; exit 2" << false
        << TunnelState::error("RTNETLINK answers: Operation not permitted") << none << none;
    QTest::newRow("helper's own failure")
        << "echo 'tarn-helper: /run/tarn is not owned by root' >&2; exit 1" << false
        << TunnelState::error("tarn-helper: /run/tarn is not owned by root") << none << none;
    QTest::newRow("a tool wg-quick calls is missing, exit 127")
        << "echo '/usr/bin/wg-quick: line 32: resolvconf: command not found' >&2; exit 127" << false
        << TunnelState::error("/usr/bin/wg-quick: line 32: resolvconf: command not found") << none << none;
}

void TestWireGuardController::up()
{
    QFETCH(QString, upBody);
    QFETCH(bool, present);
    QFETCH(TunnelState, state);
    QFETCH(OptionalText, activeInterface);
    QFETCH(OptionalText, note);

    Harness harness;
    harness.writeHelper(upBody);
    harness.interfaces->tunnelPresent = present;
    harness.environment.storedRegionId = storedRegion(std::nullopt);
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("de", QStringLiteral("de-01.tarn.example:51820")));
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->activeInterface(), activeInterface);
    QCOMPARE(controller->lastStatusNote(), note);
    QVERIFY(harness.helperRan("up"));
}

void TestWireGuardController::upPublishesEachChangeInOrder()
{
    Harness harness;
    harness.writeHelper("exit 0");
    harness.interfaces->tunnelPresent = true;
    auto controller = harness.controller();
    QCOMPARE(controller->lastStatusNote(), OptionalText(tunnelActive));

    QStringList log;
    QList<TunnelState> states;
    logPublishedChanges(controller.get(), &log);
    connect(controller.get(), &WireGuardController::stateChanged, this, [&] { states << controller->state(); });
    QCoro::waitFor(controller->up("sg", std::nullopt));
    // The first check made it connected("sg"): connecting, then connected again.
    QCOMPARE(log, QStringList({ "state", "lastStatusNote", "state", "lastStatusNote" }));
    QCOMPARE(states, QList<TunnelState>({ TunnelState::connecting(), TunnelState::connected("sg", std::nullopt) }));
}

void TestWireGuardController::failedUpKeepsTheExpectedRegion()
{
    Harness harness;
    harness.writeHelper("echo 'Operation not permitted' >&2; exit 1");
    harness.environment.storedRegionId = storedRegion(QStringLiteral("fr"));
    auto controller = harness.controller();
    QCoro::waitFor(controller->up("de", QStringLiteral("de-01.tarn.example:51820")));
    QCOMPARE(controller->state(), TunnelState::error("Operation not permitted"));

    // The tunnel turns out to be up after all: it is the attempted region's, not the keychain's.
    harness.interfaces->tunnelPresent = true;
    QCoro::waitFor(controller->refreshLiveStatus());
    QCOMPARE(controller->state(), TunnelState::connected("de", QStringLiteral("de-01.tarn.example:51820")));
}

void TestWireGuardController::down_data()
{
    QTest::addColumn<QString>("downBody");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<OptionalText>("note");
    // What a later check finds for a tunnel that is up: shows whether the expected region survived.
    QTest::addColumn<TunnelState>("stateWhenFoundAfterwards");

    const TunnelState forgotten = TunnelState::connected("sg", std::nullopt);
    const TunnelState remembered = TunnelState::connected("de", QStringLiteral("de-01.tarn.example:51820"));
    QTest::newRow("exit 0") << "exit 0" << TunnelState::disconnected() << OptionalText("Tunnel closed") << forgotten;
    QTest::newRow("is not a WireGuard interface")
        << "echo \"wg-quick: \\`wg0' is not a WireGuard interface\" >&2; exit 1" << TunnelState::disconnected()
        << OptionalText() << forgotten;
    QTest::newRow("IS NOT A WIREGUARD INTERFACE") << "echo 'WG0 IS NOT A WIREGUARD INTERFACE' >&2; exit 1"
                                                  << TunnelState::disconnected() << OptionalText() << forgotten;
    QTest::newRow("does not exist") << "echo 'Cannot find device \"wg0\": Device does not exist' >&2; exit 1"
                                    << TunnelState::disconnected() << OptionalText() << forgotten;
    QTest::newRow("Does Not Exist on stdout")
        << "echo 'Config Does Not Exist'; exit 2" << TunnelState::disconnected() << OptionalText() << forgotten;
    QTest::newRow("silent exit 1") << "exit 1" << TunnelState::error("wg-quick down failed (exit 1).") << OptionalText()
                                   << remembered;
    QTest::newRow("long multi-line complaint")
        << "printf '[#] ip -4 rule delete table 51820\\nRTNETLINK answers: No such file\\n\\nresolvconf failed\\n  "
           "\\n' >&2; "
           "exit 1"
        << TunnelState::error("resolvconf failed") << OptionalText() << remembered;
}

void TestWireGuardController::down()
{
    QFETCH(QString, downBody);
    QFETCH(TunnelState, state);
    QFETCH(OptionalText, note);
    QFETCH(TunnelState, stateWhenFoundAfterwards);

    Harness harness;
    harness.writeHelper("exit 0", downBody);
    harness.interfaces->tunnelPresent = true;
    harness.environment.storedRegionId = storedRegion(std::nullopt);
    auto controller = harness.controller();
    QCoro::waitFor(controller->up("de", QStringLiteral("de-01.tarn.example:51820")));
    QCOMPARE(controller->activeInterface(), OptionalText(tunnelInterface));

    harness.interfaces->tunnelPresent = false;
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->lastStatusNote(), note);
    QVERIFY(harness.helperRan("down"));
    if (state.kind() == TunnelState::Kind::Disconnected)
        QCOMPARE(controller->activeInterface(), OptionalText());
    else
        QCOMPARE(controller->activeInterface(), OptionalText(tunnelInterface));

    harness.interfaces->tunnelPresent = true;
    QCoro::waitFor(controller->refreshLiveStatus());
    QCOMPARE(controller->state(), stateWhenFoundAfterwards);
}

void TestWireGuardController::withoutWgQuickNothingRuns()
{
    Harness harness;
    harness.environment.osReleasePath = harness.tools.writeFile("fedora-release", "NAME=\"Fedora Linux\"\nID=fedora\n");
    // Present but not executable: not a tool.
    harness.tools.writeFile("bin/wg-quick", "exit 0\n");
    auto controller = harness.controller();
    QCOMPARE(controller->wgQuickPath(), OptionalText());
    QVERIFY(!controller->hasWgQuick());

    QCoro::waitFor(controller->up("sg", std::nullopt));
    QCOMPARE(controller->state(), TunnelState::error("wireguard-tools missing. Run: sudo dnf install wireguard-tools"));
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), TunnelState::disconnected());
    QCOMPARE(controller->activeInterface(), OptionalText());
    QVERIFY(!harness.tools.wasRun("helper"));
}

void TestWireGuardController::withoutConfigurationNothingRuns()
{
    Harness harness;
    harness.writeHelper("exit 0");
    harness.environment.configPath = harness.tools.path("elsewhere/wg0.conf");
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("sg", std::nullopt));
    QCOMPARE(controller->state(), TunnelState::error("WireGuard config missing at ~/.config/tarn/wg0.conf."));
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), TunnelState::disconnected());
    QVERIFY(!harness.tools.wasRun("helper"));
}

void TestWireGuardController::privileged_data()
{
    QTest::addColumn<QString>("launcherBody");
    QTest::addColumn<QString>("upBody");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<bool>("toolRan");

    const QString runIt = QStringLiteral("exec \"$@\"");
    QTest::newRow("granted") << runIt << "exit 0" << TunnelState::connected("sg", std::nullopt) << true;
    QTest::newRow("dialog dismissed")
        << "echo 'Error executing command as another user: Request dismissed' >&2; exit 126"
        << "exit 0" << TunnelState::error("Authorization cancelled.") << false;
    QTest::newRow("not authorized") << "printf 'Error executing command as another user: Not authorized\\n\\nThis "
                                       "incident has been reported.\\n' >&2; "
                                       "exit 127"
                                    << "exit 0" << TunnelState::error("Authorization failed: Not authorized.") << false;
    QTest::newRow("no authentication agent")
        << "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127"
        << "exit 0" << TunnelState::error("Authorization failed: No authentication agent found.") << false;
    QTest::newRow("tool's own 127") << runIt
                                    << "echo '/usr/bin/wg-quick: line 32: resolvconf: command not found' >&2; exit 127"
                                    << TunnelState::error("/usr/bin/wg-quick: line 32: resolvconf: command not found")
                                    << true;
    QTest::newRow("configuration refused")
        << runIt << "echo 'tarn-helper: refused: PostUp: key not allowed in [Interface]' >&2; exit 2"
        << TunnelState::error("The WireGuard configuration was refused: PostUp: key not allowed in [Interface].")
        << true;
    QTest::newRow("tool's own failure") << runIt << "echo \"wg-quick: \\`wg0' already exists\" >&2; exit 1"
                                        << TunnelState::connected("sg", std::nullopt) << true;
}

void TestWireGuardController::privileged()
{
    QFETCH(QString, launcherBody);
    QFETCH(QString, upBody);
    QFETCH(TunnelState, state);
    QFETCH(bool, toolRan);

    Harness harness;
    harness.writeHelper(upBody);
    harness.environment.runningAsRoot = [] { return false; };
    harness.environment.privilegedLauncher = harness.tools.writePkexec("bin/pkexec", launcherBody);
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("sg", std::nullopt));
    QCOMPARE(controller->state(), state);
    // No shell and no configuration path: the helper and its verb, the bytes on its input.
    QCOMPARE(harness.tools.recordedArguments("pkexec"), QStringList({ harness.environment.helperPath, "up" }));
    QCOMPARE(harness.tools.wasRun("helper"), toolRan);
    if (toolRan)
        QVERIFY(harness.helperRan("up"));
}

void TestWireGuardController::withoutHelperNothingRuns_data()
{
    QTest::addColumn<bool>("runningAsRoot");
    QTest::newRow("as root") << true;
    QTest::newRow("through the launcher") << false;
}

void TestWireGuardController::withoutHelperNothingRuns()
{
    QFETCH(bool, runningAsRoot);
    Harness harness;
    harness.writeHelper("exit 0");
    harness.environment.helperPath = harness.tools.path("libexec/tarn/tarn-helper");
    harness.environment.runningAsRoot = [runningAsRoot] { return runningAsRoot; };
    harness.environment.privilegedLauncher = harness.tools.writePkexec("bin/pkexec", "exec \"$@\"");
    auto controller = harness.controller();

    const TunnelState missing = TunnelState::error("The TARN privileged helper is not installed (looked for "
                                                   + harness.environment.helperPath + ").");
    QCoro::waitFor(controller->up("sg", std::nullopt));
    QCOMPARE(controller->state(), missing);
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), missing);
    QVERIFY(!harness.tools.wasRun("pkexec"));
    QVERIFY(!harness.tools.wasRun("helper"));
}

void TestWireGuardController::binaryDiscovery_data()
{
    // Three candidates, each: 'x' executable file, 'f' plain file, 'd' directory, '-' nothing.
    QTest::addColumn<QString>("candidates");
    QTest::addColumn<int>("chosen");
    QTest::newRow("all executable: the first") << "xxx" << 0;
    QTest::newRow("second and third") << "-xx" << 1;
    QTest::newRow("only the last") << "--x" << 2;
    QTest::newRow("not executable is skipped") << "fx-" << 1;
    QTest::newRow("a directory is skipped") << "d-x" << 2;
    QTest::newRow("none") << "f--" << -1;
}

void TestWireGuardController::binaryDiscovery()
{
    QFETCH(QString, candidates);
    QFETCH(int, chosen);

    Harness harness;
    const QStringList prefixes { "opt/homebrew/bin", "usr/local/bin", "usr/bin" };
    for (const QString tool : { "wg-quick", "wg" }) {
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            const QString relative = prefixes[i] + '/' + tool;
            paths << harness.tools.path(relative);
            if (candidates[i] == u'x')
                harness.tools.writeFile(relative, "#!/bin/sh\nexit 0\n");
            else if (candidates[i] == u'f')
                harness.tools.writeFile(relative, "exit 0\n");
            else if (candidates[i] == u'd')
                QDir().mkpath(paths.last());
        }
        (tool == QStringLiteral("wg") ? harness.environment.wgCandidates : harness.environment.wgQuickCandidates)
            = paths;
    }
    auto controller = harness.controller();
    const auto expected = [&](const QString &tool) {
        return chosen < 0 ? OptionalText() : OptionalText(harness.tools.path(prefixes[chosen] + '/' + tool));
    };
    QCOMPARE(controller->wgQuickPath(), expected("wg-quick"));
    QCOMPARE(controller->wgPath(), expected("wg"));
    QCOMPARE(controller->wgQuickPathText(), expected("wg-quick").value_or(QString()));

    if (candidates[0] == u'd')
        return;
    // Looked up again on every refresh: a tool installed later is found.
    harness.tools.writeFile("opt/homebrew/bin/wg-quick", "#!/bin/sh\nexit 0\n");
    QSignalSpy pathChanged(controller.get(), &WireGuardController::wgQuickPathChanged);
    controller->refreshBinaryPaths();
    QCOMPARE(controller->wgQuickPath(), OptionalText(harness.tools.path("opt/homebrew/bin/wg-quick")));
    QCOMPARE(pathChanged.size(), chosen == 0 ? 0 : 1);
}

void TestWireGuardController::killSwitchPreference()
{
    Harness harness;
    harness.writeHelper("exit 0");
    {
        auto controller = harness.controller();
        QCOMPARE(controller->killSwitchEnabled(), false);
        QVERIFY(!harness.environment.settings->contains("tarn.killSwitchEnabled"));
        QSignalSpy changed(controller.get(), &WireGuardController::killSwitchEnabledChanged);
        controller->setKillSwitchEnabled(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->killSwitchEnabled(), true);
    }
    QSettings stored(harness.tools.path("settings.ini"), QSettings::IniFormat);
    QCOMPARE(stored.value("tarn.killSwitchEnabled").toBool(), true);

    auto fresh = harness.controller();
    QCOMPARE(fresh->killSwitchEnabled(), true);
    fresh->setKillSwitchEnabled(false);
    QCOMPARE(
        QSettings(harness.tools.path("settings.ini"), QSettings::IniFormat).value("tarn.killSwitchEnabled").toBool(),
        false);
}

void TestWireGuardController::installCommand_data()
{
    QTest::addColumn<QString>("osRelease");
    QTest::addColumn<QString>("command");
    const QString apt = QStringLiteral("sudo apt install wireguard-tools");
    QTest::newRow("debian") << debianRelease << apt;
    QTest::newRow("ubuntu") << "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n" << apt;
    QTest::newRow("mint, like ubuntu") << "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n" << apt;
    QTest::newRow("fedora") << "ID=fedora\n"
                            << "sudo dnf install wireguard-tools";
    QTest::newRow("rocky, like rhel") << "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n"
                                      << "sudo dnf install wireguard-tools";
    QTest::newRow("arch") << "ID=arch\n"
                          << "sudo pacman -S wireguard-tools";
    QTest::newRow("manjaro, like arch") << "ID=manjaro\nID_LIKE=arch\n"
                                        << "sudo pacman -S wireguard-tools";
    QTest::newRow("tumbleweed") << "ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n"
                                << "sudo zypper install wireguard-tools";
    QTest::newRow("sles, like suse") << "ID=sles\nID_LIKE='suse'\n"
                                     << "sudo zypper install wireguard-tools";
    QTest::newRow("ID wins over ID_LIKE") << "ID_LIKE=debian\nID=fedora\n"
                                          << "sudo dnf install wireguard-tools";
    QTest::newRow("ID_LIKE is not ID") << "XID=fedora\nID=gentoo\n" << apt;
    QTest::newRow("unknown") << "ID=gentoo\n" << apt;
    QTest::newRow("no file") << QString() << apt;
}

void TestWireGuardController::installCommand()
{
    QFETCH(QString, osRelease);
    QFETCH(QString, command);
    Harness harness;
    harness.environment.osReleasePath = osRelease.isNull() ? harness.tools.path("missing-os-release")
                                                           : harness.tools.writeFile("os-release", osRelease.toUtf8());
    auto controller = harness.controller();
    QCoro::waitFor(controller->up("sg", std::nullopt));
    QCOMPARE(controller->installCommand(), command);
    QCOMPARE(controller->state(), TunnelState::error("wireguard-tools missing. Run: " + command));
}

void TestWireGuardController::liveStatus_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("killSwitch");
    QTest::addColumn<OptionalText>("keychainRegion");
    QTest::addColumn<TunnelState>("after");
    QTest::addColumn<OptionalText>("activeInterface");
    QTest::addColumn<OptionalText>("note");

    const OptionalText none;
    const OptionalText tunnel(tunnelInterface);
    const OptionalText tunnelNote(tunnelActive);
    const TunnelState ours = TunnelState::connected("de", QStringLiteral("de-01.tarn.example:51820"));
    const TunnelState failed = TunnelState::error("wg-quick up failed (exit 1).");
    const TunnelState dropped = TunnelState::error("Tunnel dropped while kill switch armed.");

    QTest::newRow("disconnected, found, keychain region")
        << "disconnected" << true << false << OptionalText("fr") << TunnelState::connected("fr", std::nullopt) << tunnel
        << tunnelNote;
    QTest::newRow("disconnected, found, nothing stored")
        << "disconnected" << true << true << none << TunnelState::connected("sg", std::nullopt) << tunnel << tunnelNote;
    QTest::newRow("disconnected, not found")
        << "disconnected" << false << true << OptionalText("fr") << TunnelState::disconnected() << none << none;
    QTest::newRow("error, found: the attempted region")
        << "error" << true << false << OptionalText("fr") << ours << tunnel << tunnelNote;
    QTest::newRow("error, not found, kill switch on") << "error" << false << true << none << failed << none << none;
    QTest::newRow("connected, found: region kept")
        << "connected" << true << false << OptionalText("fr") << ours << tunnel << tunnelNote;
    QTest::newRow("connected, not found, kill switch on")
        << "connected" << false << true << none << dropped << none << OptionalText("Tunnel active");
    QTest::newRow("connected, not found, kill switch off")
        << "connected" << false << false << none << TunnelState::disconnected() << none
        << OptionalText("Tunnel active");
    QTest::newRow("connecting, found") << "connecting" << true << false << none << TunnelState::connecting() << none
                                       << none;
    QTest::newRow("disconnecting, found")
        << "disconnecting" << true << true << none << TunnelState::disconnecting() << none << none;
    QTest::newRow("disconnecting, not found, kill switch on")
        << "disconnecting" << false << true << none << TunnelState::disconnecting() << none << none;
}

void TestWireGuardController::liveStatus()
{
    QFETCH(QString, before);
    QFETCH(bool, found);
    QFETCH(bool, killSwitch);
    QFETCH(OptionalText, keychainRegion);
    QFETCH(TunnelState, after);
    QFETCH(OptionalText, activeInterface);
    QFETCH(OptionalText, note);

    Harness harness;
    const QString block = blockingBody(harness.tools);
    harness.writeHelper(before == "connecting"  ? block
                            : before == "error" ? "exit 1"
                                                : "exit 0",
                        before == "disconnecting" ? block : "exit 0");
    harness.environment.storedRegionId = storedRegion(keychainRegion);
    auto controller = harness.controller();
    controller->setKillSwitchEnabled(killSwitch);

    // Bring the controller into the state before, the way the application would.
    std::optional<QCoro::Task<>> transition;
    if (before == "connected" || before == "error" || before == "disconnecting")
        QCoro::waitFor(controller->up("de", QStringLiteral("de-01.tarn.example:51820")));
    if (before == "connecting")
        transition = controller->up("de", QStringLiteral("de-01.tarn.example:51820"));
    if (before == "disconnecting")
        transition = controller->down();
    const QMap<QString, TunnelState::Kind> kinds { { "disconnected", TunnelState::Kind::Disconnected },
                                                   { "connecting", TunnelState::Kind::Connecting },
                                                   { "connected", TunnelState::Kind::Connected },
                                                   { "disconnecting", TunnelState::Kind::Disconnecting },
                                                   { "error", TunnelState::Kind::Error } };
    QCOMPARE(controller->state().kind(), kinds.value(before));

    harness.interfaces->tunnelPresent = found;
    QCoro::waitFor(controller->refreshLiveStatus());
    QCOMPARE(controller->state(), after);
    QCOMPARE(controller->activeInterface(), activeInterface);
    QCOMPARE(controller->lastStatusNote(), note);

    if (transition) {
        harness.tools.release();
        QCoro::waitFor(std::move(*transition));
    }
}

void TestWireGuardController::firstCheckRunsRightAfterConstruction()
{
    Harness harness;
    // The system's own interface table: loopback is there in any network namespace.
    harness.environment.interfacePresent = nullptr;
    harness.environment.interfaceName = QStringLiteral("lo");
    harness.environment.storedRegionId = storedRegion(QStringLiteral("jp"));
    WireGuardController controller(harness.environment);
    QCOMPARE(controller.state(), TunnelState::disconnected());
    QSignalSpy stateChanged(&controller, &WireGuardController::stateChanged);
    QVERIFY(stateChanged.wait());
    QCOMPARE(controller.state(), TunnelState::connected("jp", std::nullopt));
    QCOMPARE(controller.lastStatusNote(), OptionalText("Interface lo active"));
}

void TestWireGuardController::pollingFollowsTheInterface()
{
    Harness harness;
    harness.environment.pollInterval = 10ms;
    auto controller = harness.controller();
    QCOMPARE(controller->state(), TunnelState::disconnected());

    QSignalSpy stateChanged(controller.get(), &WireGuardController::stateChanged);
    harness.interfaces->tunnelPresent = true;
    QVERIFY(stateChanged.wait());
    QCOMPARE(controller->state(), TunnelState::connected("sg", std::nullopt));

    harness.interfaces->tunnelPresent = false;
    QVERIFY(stateChanged.wait());
    QCOMPARE(controller->state(), TunnelState::disconnected());
}

void TestWireGuardController::pollingChecksNeverOverlap()
{
    Harness harness;
    // Each polled check is slower than the interval.
    auto log = std::make_shared<ReadLog>();
    harness.environment.storedRegionId = [log] { return slowRead(log, 40ms); };
    harness.interfaces->tunnelPresent = true;
    harness.environment.pollInterval = 5ms;
    auto controller = harness.controller();
    QTRY_VERIFY(log->calls >= 6);
    QCOMPARE(log->mostActive, 1);
}

void TestWireGuardController::destructionStopsPolling()
{
    Harness harness;
    auto log = std::make_shared<ReadLog>();
    harness.environment.storedRegionId = [log] { return slowRead(log, 30ms); };
    harness.interfaces->tunnelPresent = true;
    harness.environment.pollInterval = 5ms;
    auto controller = harness.controller();
    QTRY_VERIFY(log->active == 1); // a polled check waits on the keychain
    controller.reset();
    QTRY_COMPARE(log->active, 0); // the suspended check ends quietly
    const int calls = log->calls;
    QTest::qWait(100);
    QCOMPARE(log->calls, calls);
}

QTEST_GUILESS_MAIN(TestWireGuardController)
#include "tst_wireguard_controller.moc"
