/*
 * Drives WireGuardController through whole connects, disconnects and live checks, with shell
 * scripts in place of wg-quick, pkexec and the privileged helper. A Harness supplies the
 * environment: paths to the scripts, a settings file, and a fake interface table whose answer is
 * copied into the fake helper at each look. A case writes its scripts and settings first, then
 * builds the controller, waits for a coroutine and compares the published state. The recorded
 * arguments, input and verbs of the scripts show what was run, which matters as much as the state
 * in the cases where nothing may run.
 */
#include "FakeRootHelper.h"
#include "FakeTools.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using OptionalText = std::optional<QString>;

// Needed for the data columns that hold an optional text; it has to stand at global scope.
Q_DECLARE_METATYPE(OptionalText)

// Readable failure messages for state comparisons.
char *toString(const TunnelState &state)
{
    // All four texts go into one arg call, which fills the places in a single pass: a percent sign
    // and digit inside a tool's message are not taken for another place to fill.
    const QString text
        = QStringLiteral("%1(%2%3%4)")
              .arg(QVariant::fromValue(state.kind()).toString(), state.regionId(),
                   state.endpoint() ? QStringLiteral(", ") + *state.endpoint() : QString(), state.message());
    // QTest releases the text with delete[], so it has to come from qstrdup and cannot point into
    // the temporary byte array.
    return qstrdup(text.toUtf8().constData());
}

namespace {

// The harness's tunnel interface; only its fake interface table has it.
const QString tunnelInterface = QStringLiteral("tarntest0");
// The note expected whenever the harness's own tunnel is found up. A foreign tunnel has a
// different text, so comparing the note also shows whose tunnel was recognised.
const QString tunnelActive = QStringLiteral("Interface tarntest0 active");
const QString debianRelease = QStringLiteral("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
const QString endpoint = QStringLiteral("de-01.tarn.example:51820");
// Made by the plain error() call although a real drop carries a reason of its own. Comparing
// states therefore covers the words; aLookReadsTheReasonNotTheWords compares the reason
// separately.
const TunnelState dropped = TunnelState::error(WireGuardController::killSwitchDropMessage());
const QString emptyConfiguration
    = QStringLiteral("No WireGuard configuration to start the tunnel with: connect again to register this device.");

// The words for a start that failed while the block is held: the blocking message, one space, then
// the tool's complaint unchanged.
TunnelState failedBehindBlock(const QString &cause)
{
    return TunnelState::error(WireGuardController::blockingMessage() + u' ' + cause);
}

// A coroutine that finishes at once. The value is a parameter by copy, so it lives in the
// coroutine's own frame.
QCoro::Task<TunnelOrigin> storedValue(OptionalText value)
{
    co_return TunnelOrigin { value, std::nullopt };
}

WireGuardController::FoundTunnelReader storedRegion(OptionalText value)
{
    // The lambda calls a coroutine and is not one itself. A coroutine lambda would reach its
    // captures through the lambda object, which may be gone by the time it resumes; here the value
    // is copied into storedValue's frame instead.
    return [value] { return storedValue(value); };
}

// Counts keychain reads and how many are in flight at once.
struct ReadLog {
    int calls = 0;
    int active = 0;
    // A high-water mark that does not come down again: a value of 1 at the end proves that no two
    // reads were ever under way together.
    int mostActive = 0;
};

// Holds the log by shared pointer, so the counters stay valid for a read that is still suspended
// after the controller has been destroyed.
QCoro::Task<TunnelOrigin> slowRead(std::shared_ptr<ReadLog> log, std::chrono::milliseconds delay)
{
    ++log->calls;
    log->mostActive = std::max(log->mostActive, ++log->active);
    // The first read returns without waiting, which keeps the check inside Harness::controller()
    // short. From the second on, the read suspends for the delay with active still raised, and
    // that is the window in which an overlap would show.
    if (log->calls > 1)
        co_await QCoro::sleepFor(delay);
    // Reached only when the coroutine runs on to its end, so active going back to zero tells a
    // test that no read is left hanging.
    --log->active;
    co_return TunnelOrigin { QStringLiteral("fr"), std::nullopt };
}

// Stands in for the system's interface table: the test says whether the
// tunnel's interface is there, and sees every name the controller looks up.
struct FakeInterfaces {
    // Read at each look, so a test changes what the controller finds by setting it between two
    // steps.
    bool tunnelPresent = false;
    // The tunnel comes and goes: each look finds the opposite of the last.
    bool flipEachLook = false;
    // Harness::controller() compares the length of this list before and after building, to be sure
    // that a first check took place.
    QStringList lookedUp;
};

// A fake wg-quick body that waits until the test releases it.
QString blockingBody(const FakeTools &tools)
{
    // Looks for the release file every 20 ms, so the helper run stays open and the controller
    // stays in its connecting or disconnecting state until the test calls release().
    return QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done\nexit 0").arg(tools.path("release"));
}

// One fake machine for one case. Scripts, settings and environment fields are to be set before
// controller() is called; what may change afterwards is what the fakes answer, through interfaces
// and the tools' setters.
class Harness
{
public:
    Harness()
    {
        environment.wgQuickCandidates = { tools.path("bin/wg-quick") };
        environment.wgCandidates = { tools.path("bin/wg") };
        environment.runningAsRoot = [] { return true; };
        environment.helperPath = tools.path("bin/tarn-helper");
        environment.interfaceName = tunnelInterface;
        // What the table shows is what the fake helper's next report shows.
        environment.interfacePresent = [interfaces = interfaces, machine = tools.path("bin")](const QString &name) {
            // The callback holds the table and the script directory by value, so it does not
            // depend on the Harness object itself.
            interfaces->lookedUp << name;
            // Another name is reported absent even while the tunnel is up, so a look under the
            // wrong name could not pass for a find.
            const bool present = interfaces->tunnelPresent && name == tunnelInterface;
            // Flipped after the answer was taken: starting from true, the looks give true, false,
            // true and so on.
            if (interfaces->flipEachLook)
                interfaces->tunnelPresent = !interfaces->tunnelPresent;
            // Keeps helper and table in agreement. It also means that a setHelperTunnelUp() made
            // by a test lasts only until the next look, which writes the table's answer over it.
            fakehelper::setTunnelUp(machine, present);
            return present;
        };
        // Far longer than any case runs, so the checks seen are those a test asks for; the polling
        // cases set a few milliseconds instead.
        environment.pollInterval = 1h;
        environment.settings = std::make_shared<QSettings>(tools.path("settings.ini"), QSettings::IniFormat);
        environment.osReleasePath = tools.writeFile("os-release", debianRelease.toUtf8());
    }

    // wg-quick is only looked for; the helper (run as root here) does the work.
    void writeHelper(const QString &upBody, const QString &downBody = QStringLiteral("exit 0"))
    {
        // A wg-quick that fails with 97 if it is ever run: were the controller to call it directly
        // and not through the helper, that exit status would turn up in the resulting state.
        tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
        tools.writeHelper("bin/tarn-helper", upBody, downBody);
    }

    // The helper ran for the verb with the configuration's bytes (none for down) on its input.
    bool helperRan(const QString &verb) const
    {
        // Both have to match exactly. For down the input must be empty, so a configuration sent
        // along by mistake fails the check.
        return tools.recordedArguments("helper") == helperArguments(verb)
            && tools.recordedInput("helper") == (verb == u"up" ? configuration : QByteArray());
    }

    // The verb, and for up the kill switch as the settings hold it.
    QStringList helperArguments(const QString &verb) const
    {
        if (verb != u"up")
            return { verb };
        // Taken from the same settings object the controller is given, with false as the default:
        // a case that never touched the switch expects "unarmed".
        return { verb, environment.settings->value("tarn.killSwitchEnabled", false).toBool() ? "armed" : "unarmed" };
    }

    // The kill switch on before the controller starts: the helper holds the block.
    void armKillSwitch() { environment.settings->setValue("tarn.killSwitchEnabled", true); }

    // What registration handed over, and so what every up here is given.
    QByteArray configuration = "# TARN WireGuard configuration\n[Interface]\n";

    // Built, with the first live check done. That check may run the helper,
    // so it runs here to its end; the one the constructor queued starts on
    // the first turn of the event loop and either shares that look or finds
    // nothing new.
    std::unique_ptr<WireGuardController> controller()
    {
        // Counted beforehand because one harness can build several controllers, as
        // killSwitchPreference does, and the list goes on growing.
        const qsizetype lookupsBefore = interfaces->lookedUp.size();
        auto built = std::make_unique<WireGuardController>(environment);
        QCoro::waitFor(built->refreshLiveStatus());
        // Lets the check queued by the constructor run now; left pending, it could fall into the
        // middle of the test's own steps.
        QCoreApplication::processEvents();
        // QVERIFY returns without a value and so cannot be used in this function. Going on without
        // a first check would make later expectations meaningless, hence the abort.
        if (interfaces->lookedUp.size() < lookupsBefore + 1)
            qFatal("the first live status check never ran");
        return built;
    }

    // Shared with the callback in the environment, so the table lives as long as either of them.
    // The constructor uses it and tools, so both have to be declared before environment.
    std::shared_ptr<FakeInterfaces> interfaces = std::make_shared<FakeInterfaces>();
    FakeTools tools;
    WireGuardController::Environment environment;
};

// The log keeps the order in which the signals were emitted. The lambdas hold bare pointers, so
// the list has to be there whenever the controller emits.
void logPublishedChanges(WireGuardController *controller, QStringList *log)
{
    QObject::connect(controller, &WireGuardController::stateChanged, [=] { *log << "state"; });
    QObject::connect(controller, &WireGuardController::activeInterfaceChanged, [=] { *log << "activeInterface"; });
    QObject::connect(controller, &WireGuardController::lastStatusNoteChanged, [=] { *log << "lastStatusNote"; });
    QObject::connect(controller, &WireGuardController::wgQuickPathChanged, [=] { *log << "wgQuickPath"; });
    QObject::connect(controller, &WireGuardController::wgPathChanged, [=] { *log << "wgPath"; });
}

} // namespace

// Each case builds its own Harness and controller, so no state, settings file or recorded call
// passes from one row to the next, and rows can be added or run singly.
class TestWireGuardController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void up_data();
    void up();
    void upWithoutAValidReport_data();
    void upWithoutAValidReport();
    void upPublishesEachChangeInOrder();
    void slowHelperIsGivenUpAndTheStateReadAgain_data();
    void slowHelperIsGivenUpAndTheStateReadAgain();
    void failedUpKeepsTheExpectedRegion();
    void down_data();
    void down();
    void applyKillSwitch_data();
    void applyKillSwitch();
    void rulesRemovedBehindOurBack_data();
    void rulesRemovedBehindOurBack();
    void foreignTunnel_data();
    void foreignTunnel();
    void withoutWgQuickUpRunsNothing();
    void withoutConfigurationUpRunsNothing();
    void upSendsTheGivenBytesNotTheFile_data();
    void upSendsTheGivenBytesNotTheFile();
    void privileged_data();
    void privileged();
    void withoutHelperNothingRuns_data();
    void withoutHelperNothingRuns();
    void binaryDiscovery_data();
    void binaryDiscovery();
    void killSwitchPreference();
    void lockdownAsReported_data();
    void lockdownAsReported();
    void applyLockdownHandsOverNothing_data();
    void applyLockdownHandsOverNothing();
    void installCommand_data();
    void installCommand();

    void liveStatus_data();
    void liveStatus();
    void aLookReadsTheReasonNotTheWords_data();
    void aLookReadsTheReasonNotTheWords();
    void firstCheckRunsRightAfterConstruction();
    void pollingFollowsTheInterface();
    void pollingChecksNeverOverlap();
    void destructionStopsPolling();
    void tunnelFoundUpJudgedByItsHandshake_data();
    void tunnelFoundUpJudgedByItsHandshake();
};

void TestWireGuardController::up_data()
{
    QTest::addColumn<QString>("upBody");
    // The kill switch on: up's argument asks the helper for the block.
    QTest::addColumn<bool>("armed");
    QTest::addColumn<TunnelState>("state");

    // The region and endpoint are those handed to up. Nothing is stored for a found tunnel in this
    // case, so they cannot have come from anywhere else.
    const TunnelState connected = TunnelState::connected("de", endpoint);
    QTest::newRow("exit 0") << "echo '[#] ip link add tarn0' >&2; exit 0" << false << connected;
    QTest::newRow("armed, exit 0") << "exit 0" << true << connected;
    QTest::newRow("already exists is a failure like any other")
        << "echo \"wg-quick: \\`tarn0' already exists\" >&2; exit 1" << false
        << TunnelState::error("wg-quick: `tarn0' already exists");
    // Standard output is the report, never the reason.
    QTest::newRow("silent exit 1") << "exit 1" << false << TunnelState::error("tarn-helper up failed (exit 1).");
    // The last line that is not blank is chosen: "first" is passed over, and so are the empty
    // lines after "last words".
    QTest::newRow("wg-quick's standard output is relayed on standard error")
        << "printf 'first\\nlast words\\n\\n'; exit 2" << false << TunnelState::error("last words");
    // Three rules at once: blank lines at the end are skipped, lines of wg-quick's echo marked [#]
    // are not reasons, and the leading spaces of the chosen line are kept.
    QTest::newRow("long multi-line complaint")
        << "echo 'noise on stdout'; printf '[#] ip link add wg0 type wireguard\\nError: Unknown device type.\\n"
           "[!] Missing WireGuard kernel module.\\n[#] wireguard-go wg0\\n  RTNETLINK answers: Operation not "
           "permitted\\n"
           "\\n   \\n' >&2; exit 1"
        << false << TunnelState::error("  RTNETLINK answers: Operation not permitted");
    // Twenty rounds of 20000 bytes make 400000 on each stream, well over the 64 KiB a Linux pipe
    // holds by default. If either stream were left unread until the exit, the helper would block
    // and the run would never end.
    QTest::newRow("more than a pipe holds on both streams")
        << "i=0; while [ $i -lt 20 ]; do head -c 20000 /dev/zero | tr '\\0' o; head -c 20000 /dev/zero | tr '\\0' e "
           ">&2; "
           "i=$((i+1)); done; echo; echo >&2; echo 'final complaint' >&2; exit 1"
        << false << TunnelState::error("final complaint");
    // The prefix "tarn-helper: refused:" together with exit 2 is turned into a sentence of its
    // own. The next row has the same exit status without the prefix, and there the complaint is
    // shown as it stands.
    QTest::newRow("configuration refused")
        << "echo 'tarn-helper: refused: DNS: value outside its grammar' >&2; exit 2" << false
        << TunnelState::error("The WireGuard configuration was refused: DNS: value outside its grammar.");
    // ip exits 2 on its own failures; without the helper's line that is wg-quick's complaint.
    QTest::newRow("wg-quick's own exit 2") << "echo 'RTNETLINK answers: Operation not permitted' >&2; exit 2" << false
                                           << TunnelState::error("RTNETLINK answers: Operation not permitted");
    // The helper's name is cut from the front of its own complaints: the user sees the text after
    // "tarn-helper: ".
    QTest::newRow("helper's own failure") << "echo 'tarn-helper: /run/tarn is not owned by root' >&2; exit 1" << false
                                          << TunnelState::error("/run/tarn is not owned by root");
    QTest::newRow("a tool wg-quick calls is missing, exit 127")
        << "echo '/usr/bin/wg-quick: line 32: resolvconf: command not found' >&2; exit 127" << false
        << TunnelState::error("The tunnel's DNS cannot be set: install openresolv or systemd-resolved.");
    // wg-quick echoes its clean-up after the reason; the block stays through it.
    QTest::newRow("armed, wg-quick fails behind the block")
        << "printf '[#] ip link add tarn0 type wireguard\\nRTNETLINK answers: Permission denied\\n"
           "[#] ip link delete dev tarn0\\n' >&2; exit 1"
        << true << failedBehindBlock("RTNETLINK answers: Permission denied");
    // With nothing on standard error the state falls back to the verb and exit status, placed
    // after the blocking message because the switch is on.
    QTest::newRow("armed, silent exit 1") << "exit 1" << true << failedBehindBlock("tarn-helper up failed (exit 1).");
}

void TestWireGuardController::up()
{
    QFETCH(QString, upBody);
    QFETCH(bool, armed);
    QFETCH(TunnelState, state);

    Harness harness;
    harness.writeHelper(upBody);
    if (armed)
        harness.armKillSwitch();
    // The fake table says "no tunnel" throughout this case, so a connected result can only rest on
    // the helper's report after up.
    harness.environment.foundTunnel = storedRegion(std::nullopt);
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    QCOMPARE(controller->state(), state);
    QVERIFY2(!state.message().contains("[#]"), qPrintable(state.message()));
    const bool connected = state.isConnected();
    QCOMPARE(controller->activeInterface(), connected ? OptionalText(tunnelInterface) : OptionalText());
    QCOMPARE(controller->lastStatusNote(), connected ? OptionalText(tunnelActive) : OptionalText());
    // Blocking follows the switch whether or not the start worked: an armed start that fails
    // leaves the block in place, and the next line expects that to count as a drop.
    QCOMPARE(controller->killSwitchBlocking(), armed);
    QCOMPARE(controller->isKillSwitchDrop(), armed && !connected);
    QVERIFY(harness.helperRan("up"));
}

// A helper run that does not finish in time is given up: the state says what
// was given up, claims nothing from the run, and shows the block as a fresh
// look at the machine finds it.
void TestWireGuardController::slowHelperIsGivenUpAndTheStateReadAgain_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("blocking");
    QTest::newRow("plain connect") << false << false;
    // The armed start loaded the block before it stalled: the look shows it held.
    QTest::newRow("armed connect") << true << true;
}

void TestWireGuardController::slowHelperIsGivenUpAndTheStateReadAgain()
{
    using namespace std::chrono_literals;
    QFETCH(bool, armed);
    QFETCH(bool, blocking);

    Harness harness;
    // Six times the 500 ms allowed to up below, so the limit is what ends the run and not the
    // script.
    harness.writeHelper(QStringLiteral("sleep 3"));
    if (armed)
        harness.armKillSwitch();
    // Only up gets the short limit. The status call that follows the given-up run has 20 seconds,
    // since a second timeout there would hide what the fresh look finds.
    harness.environment.helperTimeLimit = [](const QString &verb, bool) {
        return verb == QLatin1String("up") ? std::chrono::milliseconds(500ms) : std::chrono::milliseconds(20s);
    };
    auto controller = harness.controller();
    // The first check may already have asked the helper; counting from here leaves its calls out
    // of the comparison.
    const qsizetype verbsBefore = harness.tools.helperVerbs().size();

    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    // Half a second is told as a whole one: the message rounds up and does not speak of 0 seconds.
    QCOMPARE(controller->state(), TunnelState::error(QStringLiteral("TARN gave up on connecting after 1 second.")));
    QCOMPARE(controller->activeInterface(), OptionalText());
    // The order matters: the given-up run proves nothing, so a status call has to follow it before
    // the block can be shown as held or not.
    QCOMPARE(harness.tools.helperVerbs().mid(verbsBefore), QStringList({ "up", "status" }));
    QCOMPARE(controller->killSwitchBlocking(), blocking);
}

// Locked down, a block without a tunnel is the intended state, not a drop;
// the lockdown line shows only while the block is really held.
void TestWireGuardController::lockdownAsReported_data()
{
    // The doubled backslashes leave \n in the text for the script's printf to turn into line
    // breaks; real ones are not needed in the C++ string.
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("tunnelPresent");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<bool>("lockdownOn");
    QTest::addColumn<bool>("lockdownBlocking");
    QTest::newRow("locked down, no tunnel") << "tunnel down\\nblock held\\nlockdown on\\n"
                                            << false << TunnelState::disconnected() << true << true;
    // Lockdown is on as a setting while nothing is being blocked. The two flags part here, and the
    // state turns into an error in place of the calm disconnected of the row above.
    QTest::newRow("locked down, its table removed")
        << "tunnel down\\nblock missing\\nlockdown on\\n"
        << false << TunnelState::error(WireGuardController::killSwitchMissingMessage()) << true << false;
    // The block is held here too, yet lockdownBlocking is false because traffic has the tunnel to
    // go through. The region sg comes out because this harness supplies no stored one.
    QTest::newRow("locked down, connected") << "tunnel up 7\\nblock held\\nlockdown on\\n"
                                            << true << TunnelState::connected("sg", std::nullopt) << true << false;
    QTest::newRow("kill switch drop, no lockdown")
        << "tunnel down\\nblock held\\n"
        << false << TunnelState::error(WireGuardController::killSwitchDropMessage()) << false << false;
}

void TestWireGuardController::lockdownAsReported()
{
    QFETCH(QString, report);
    QFETCH(bool, tunnelPresent);
    QFETCH(TunnelState, state);
    QFETCH(bool, lockdownOn);
    QFETCH(bool, lockdownBlocking);
    Harness harness;
    harness.tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
    // Answers every verb with the same report. Reading the input to its end first keeps the script
    // from exiting while the controller may still be writing to it.
    harness.tools.writeScript("bin/tarn-helper", "helper", "cat > /dev/null\nprintf '" + report + "'");
    harness.interfaces->tunnelPresent = tunnelPresent;
    auto controller = harness.controller();
    // The argument true makes the look ask the helper, whose report is the thing under test; the
    // unchanged interface table alone would give no cause to.
    QCoro::waitFor(controller->refreshLiveStatus(true));
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->lockdownOn(), lockdownOn);
    QCOMPARE(controller->lockdownBlocking(), lockdownBlocking);
}

void TestWireGuardController::applyLockdownHandsOverNothing_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalText>("failure");
    // The service addresses appear in the helper's report and in the expected list, while the
    // expected input is empty: they travel from the helper to the controller and not the other
    // way.
    QTest::newRow("on, both families") << true << QStringList { "10.99.0.1", "fd99::1" }
                                       << "tunnel down\\nblock held\\nlockdown on\\nservice 10.99.0.1\\nservice "
                                          "fd99::1\\n"
                                       << "lockdown-on" << QByteArray() << OptionalText();
    QTest::newRow("off") << false << QStringList() << "tunnel down\\nblock off\\n"
                         << "lockdown-off" << QByteArray() << OptionalText();
    // The report, not the exit status, says whether the machine is as asked.
    QTest::newRow("on, but the block is missing")
        << true << QStringList() << "tunnel down\\nblock missing\\nlockdown on\\n"
        << "lockdown-on" << QByteArray() << OptionalText(WireGuardController::killSwitchMissingMessage());
    // The script exits without an error, yet its report still says "lockdown on". The switch-off
    // therefore counts as failed, with a message of its own.
    QTest::newRow("off, refused") << false << QStringList() << "tunnel down\\nblock held\\nlockdown on\\n"
                                  << "lockdown-off" << QByteArray() << OptionalText("Lockdown is still on.");
}

void TestWireGuardController::applyLockdownHandsOverNothing()
{
    QFETCH(bool, on);
    QFETCH(QStringList, addresses);
    QFETCH(QString, report);
    QFETCH(QString, verb);
    QFETCH(QByteArray, input);
    QFETCH(OptionalText, failure);
    Harness harness;
    harness.tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
    // A harmless first report, so that the controller starts with everything off and what is seen
    // later comes from applyLockdown.
    harness.tools.writeScript("bin/tarn-helper", "helper", "cat > /dev/null\nprintf 'tunnel down\\nblock off\\n'");
    auto controller = harness.controller();
    // Replaced after the first check. The new script saves its input to helper.stdin, where
    // recordedInput looks, before it prints the row's report.
    harness.tools.writeScript("bin/tarn-helper", "helper",
                              "cat > '" + harness.tools.path("helper.stdin") + "'\nprintf '" + report + "'");

    // An empty optional means success; a text is the reason to show the user.
    const std::optional<QString> said = QCoro::waitFor(controller->applyLockdown(on));
    QCOMPARE(said, failure);
    QCOMPARE(harness.tools.recordedArguments("helper"), QStringList { verb });
    // The service is the helper's to know: nothing goes on its input.
    QCOMPARE(harness.tools.recordedInput("helper"), input);
    // What the block lets through, as the helper reported it.
    QCOMPARE(controller->serviceAddresses(), addresses);
}

void TestWireGuardController::upWithoutAValidReport_data()
{
    // What the helper prints, after reading its input.
    QTest::addColumn<QString>("helperBody");
    QTest::addColumn<TunnelState>("state");

    // The same words for each malformed report that came with exit 0: success is not believed
    // without a report that parses as a whole.
    const TunnelState noReport = TunnelState::error("tarn-helper up gave no report of the tunnel.");
    QTest::newRow("nothing, as an older helper") << "exit 0" << noReport;
    QTest::newRow("a line after the report") << "printf 'tunnel up 7\\nblock off\\nDone.\\n'; exit 0" << noReport;
    // The last line lacks its line break, as a report cut off in transit would; it is refused
    // although the words are complete.
    QTest::newRow("no line break at the end") << "printf 'tunnel up 7\\nblock off'; exit 0" << noReport;
    QTest::newRow("no block line") << "printf 'tunnel up 7\\n'; exit 0" << noReport;
    // Interface indices start at 1 on Linux, so zero cannot name a tunnel.
    QTest::newRow("index zero") << "printf 'tunnel up 0\\nblock off\\n'; exit 0" << noReport;
    QTest::newRow("foreign name with a slash")
        << "printf 'tunnel up 7\\nblock held\\nforeign a/b\\n'; exit 0" << noReport;
    // With a non-zero exit the failure is named in place of the missing report, and the row after
    // it shows that a reason on standard error comes before both.
    QTest::newRow("silent failure") << "printf 'tunnel up\\nblock off\\n'; exit 1"
                                    << TunnelState::error("tarn-helper up failed (exit 1).");
    QTest::newRow("failure with a reason")
        << "printf 'tunnel up 7\\n'; echo 'tarn-helper: cannot write /run/tarn/tarn0.conf' >&2; exit 1"
        << TunnelState::error("cannot write /run/tarn/tarn0.conf");
}

void TestWireGuardController::upWithoutAValidReport()
{
    QFETCH(QString, helperBody);
    QFETCH(TunnelState, state);

    Harness harness;
    harness.tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
    // The same broken answer is given to status as to up, which is what lets the live check at the
    // end of the test be held to the same rule.
    harness.tools.writeScript("bin/tarn-helper", "helper", "cat > /dev/null\n" + helperBody);
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->activeInterface(), OptionalText());
    QVERIFY(!controller->killSwitchBlocking());
    // The live check that asks the same helper does not take it for a tunnel either.
    harness.interfaces->tunnelPresent = true;
    // The interface table now shows the tunnel, but the helper's report still does not parse or
    // does not fit. The look must leave the error in place and not turn it into connected.
    QCoro::waitFor(controller->refreshLiveStatus(true));
    QCOMPARE(controller->state(), state);
}

void TestWireGuardController::upPublishesEachChangeInOrder()
{
    Harness harness;
    harness.writeHelper("exit 0");
    // Up from the start, so the controller is already connected when the log begins, and
    // reconnecting to the same region still has to pass through connecting.
    harness.interfaces->tunnelPresent = true;
    auto controller = harness.controller();
    QCOMPARE(controller->lastStatusNote(), OptionalText(tunnelActive));

    QStringList log;
    QList<TunnelState> states;
    logPublishedChanges(controller.get(), &log);
    // Reads the state from inside the signal: the new value has to be in place by the time
    // stateChanged is emitted.
    connect(controller.get(), &WireGuardController::stateChanged, this, [&] { states << controller->state(); });
    QCoro::waitFor(controller->up("sg", std::nullopt, harness.configuration));
    // The first check made it connected("sg"): connecting, then connected again.
    QCOMPARE(log, QStringList({ "state", "lastStatusNote", "state", "lastStatusNote" }));
    QCOMPARE(states, QList<TunnelState>({ TunnelState::connecting(), TunnelState::connected("sg", std::nullopt) }));
}

void TestWireGuardController::failedUpKeepsTheExpectedRegion()
{
    Harness harness;
    harness.writeHelper("echo 'Operation not permitted' >&2; exit 1");
    // A stored region different from the attempted one, so the last comparison can tell which of
    // the two was used.
    harness.environment.foundTunnel = storedRegion(QStringLiteral("fr"));
    auto controller = harness.controller();
    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    QCOMPARE(controller->state(), TunnelState::error("Operation not permitted"));

    // The tunnel turns out to be up after all: it is the attempted region's, not the keychain's.
    harness.interfaces->tunnelPresent = true;
    QCoro::waitFor(controller->refreshLiveStatus());
    QCOMPARE(controller->state(), TunnelState::connected("de", endpoint));
}

void TestWireGuardController::down_data()
{
    QTest::addColumn<QString>("downBody");
    QTest::addColumn<bool>("armed");
    // Our tunnel went away before the down.
    QTest::addColumn<bool>("goneBefore");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<OptionalText>("note");
    // What a later check finds for a tunnel that is up: shows whether the expected region survived.
    QTest::addColumn<TunnelState>("stateWhenFoundAfterwards");

    // What a later look reports once down has cleared the expected region: nothing is stored in
    // this case, so region sg without an endpoint comes out.
    const TunnelState forgotten = TunnelState::connected("sg", std::nullopt);
    // After a failed down the tunnel is presumably still the one that was started, so region and
    // endpoint have to survive for the next look.
    const TunnelState remembered = TunnelState::connected("de", endpoint);
    const OptionalText closed("Tunnel closed");
    QTest::newRow("exit 0") << "exit 0" << false << false << TunnelState::disconnected() << closed << forgotten;
    QTest::newRow("armed: the block goes too")
        << "exit 0" << true << false << TunnelState::disconnected() << closed << forgotten;
    // The down body would exit 1, so the clean result shows that it was never reached: the helper
    // saw that the tunnel was gone and reported success.
    QTest::newRow("already gone: wg-quick is not run")
        << "exit 1" << true << true << TunnelState::disconnected() << closed << forgotten;
    // A failed down leaves an error and no note, and keeps the region; the closing note belongs to
    // a down that worked.
    QTest::newRow("silent exit 1") << "exit 1" << false << false
                                   << TunnelState::error("tarn-helper down failed (exit 1).") << OptionalText()
                                   << remembered;
    QTest::newRow("long multi-line complaint")
        << "printf '[#] ip -4 rule delete table 51820\\nRTNETLINK answers: No such file\\n\\nresolvconf failed\\n  "
           "\\n' >&2; "
           "exit 1"
        << false << false << TunnelState::error("resolvconf failed") << OptionalText() << remembered;
    // The user asked for everything to go: the block goes whatever wg-quick did.
    QTest::newRow("armed, failing: the block goes anyway")
        << "echo 'Device or resource busy' >&2; exit 1" << true << false
        << TunnelState::error("Device or resource busy") << OptionalText() << remembered;
}

void TestWireGuardController::down()
{
    QFETCH(QString, downBody);
    QFETCH(bool, armed);
    QFETCH(bool, goneBefore);
    QFETCH(TunnelState, state);
    QFETCH(OptionalText, note);
    QFETCH(TunnelState, stateWhenFoundAfterwards);

    Harness harness;
    harness.writeHelper("exit 0", downBody);
    if (armed)
        harness.armKillSwitch();
    harness.interfaces->tunnelPresent = true;
    harness.environment.foundTunnel = storedRegion(std::nullopt);
    auto controller = harness.controller();
    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    QCOMPARE(controller->activeInterface(), OptionalText(tunnelInterface));
    QCOMPARE(controller->killSwitchBlocking(), armed);

    // Changes the helper's view alone. The interface table still says the tunnel is there, so it
    // is the helper that has to find out that nothing is left to close.
    if (goneBefore)
        harness.tools.setHelperTunnelUp(false);
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->lastStatusNote(), note);
    QVERIFY(harness.helperRan("down"));
    // Expected for all rows, the failing ones included: an explicit down lifts the block even when
    // closing the tunnel did not work.
    QVERIFY(!controller->killSwitchBlocking());
    QVERIFY(!controller->isKillSwitchDrop());
    // After a failed down the interface may still be there, so it stays published; it is cleared
    // only with the disconnected state.
    if (state.kind() == TunnelState::Kind::Disconnected)
        QCOMPARE(controller->activeInterface(), OptionalText());
    else
        QCOMPARE(controller->activeInterface(), OptionalText(tunnelInterface));

    // The tunnel is made to appear again so that the look has to name a region, which reveals
    // whether down kept or cleared the expected one.
    harness.interfaces->tunnelPresent = true;
    QCoro::waitFor(controller->refreshLiveStatus(true));
    QCOMPARE(controller->state(), stateWhenFoundAfterwards);
}

void TestWireGuardController::applyKillSwitch_data()
{
    // "connected", "disconnected", or "dropped" (the tunnel gone behind the held block).
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("enable");
    // The helper's verbs the switch ran: one call at most.
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<bool>("blocking");
    QTest::addColumn<TunnelState>("state");

    const TunnelState connected = TunnelState::connected("de", endpoint);
    QTest::newRow("connected, on") << "connected" << false << true << QStringList { "arm" } << true << connected;
    QTest::newRow("connected, off") << "connected" << true << false << QStringList { "release" } << false << connected;
    // No tunnel and no block: turning the switch on is a matter of settings alone, and the helper,
    // which may need authorisation, is not run.
    QTest::newRow("disconnected, on: kept for the next connect")
        << "disconnected" << false << true << QStringList() << false << TunnelState::disconnected();
    // Releasing the block ends the drop, so the state goes from an error to plain disconnected;
    // there is nothing left to warn about.
    QTest::newRow("dropped, off: the block is lifted")
        << "dropped" << true << false << QStringList { "release" } << false << TunnelState::disconnected();
    QTest::newRow("dropped, on: loaded again") << "dropped" << true << true << QStringList { "arm" } << true << dropped;
}

void TestWireGuardController::applyKillSwitch()
{
    QFETCH(QString, before);
    QFETCH(bool, armed);
    QFETCH(bool, enable);
    QFETCH(QStringList, verbs);
    QFETCH(bool, blocking);
    QFETCH(TunnelState, state);

    Harness harness;
    harness.writeHelper("exit 0");
    if (armed)
        harness.armKillSwitch();
    auto controller = harness.controller();
    controller->setKillSwitchEnabled(armed);
    if (before != "disconnected")
        QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    if (before == "dropped") {
        // The fake table never showed the tunnel, so one look after up is enough to find it gone
        // behind the held block.
        QCoro::waitFor(controller->refreshLiveStatus());
        QCOMPARE(controller->state(), dropped);
    }
    // Building, up and the look above have run verbs of their own. Only those after this point
    // belong to the switch.
    const qsizetype verbsBefore = harness.tools.helperVerbs().size();

    // The empty optional says that the change went through; the checks after it make sure that the
    // verb, the block and the stored preference agree with that.
    QCOMPARE(QCoro::waitFor(controller->applyKillSwitch(enable)), OptionalText());
    QCOMPARE(harness.tools.helperVerbs().mid(verbsBefore), verbs);
    QCOMPARE(controller->killSwitchBlocking(), blocking);
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->killSwitchEnabled(), enable);
}

void TestWireGuardController::rulesRemovedBehindOurBack_data()
{
    QTest::addColumn<bool>("tunnelFound");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<TunnelState>("stateAfterReapplying");

    const TunnelState connected = TunnelState::connected("de", endpoint);
    QTest::newRow("tunnel still up") << true << connected << connected;
    // With the tunnel gone as well, the missing rules are an error of their own. Loading them
    // again does not bring the tunnel back, so the state becomes the ordinary drop.
    QTest::newRow("tunnel gone too") << false << TunnelState::error(WireGuardController::killSwitchMissingMessage())
                                     << dropped;
}

void TestWireGuardController::rulesRemovedBehindOurBack()
{
    QFETCH(bool, tunnelFound);
    QFETCH(TunnelState, state);
    QFETCH(TunnelState, stateAfterReapplying);

    Harness harness;
    harness.writeHelper("exit 0");
    harness.armKillSwitch();
    harness.interfaces->tunnelPresent = true;
    auto controller = harness.controller();
    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    QVERIFY(controller->killSwitchBlocking());

    // Someone flushed the table.
    harness.tools.setHelperBlock("missing");
    harness.interfaces->tunnelPresent = tunnelFound;
    QSignalSpy blockChanged(controller.get(), &WireGuardController::killSwitchBlockChanged);
    QCoro::waitFor(controller->refreshLiveStatus(true));
    QCOMPARE(controller->state(), state);
    // Held to missing is a single change, announced once, even though the state may change in the
    // same look.
    QCOMPARE(blockChanged.size(), 1);
    QVERIFY(controller->killSwitchRulesMissing());
    QVERIFY(!controller->killSwitchBlocking());
    // The drop flag also covers a missing block when the tunnel is gone: blocking is false here
    // and the flag is still true.
    QCOMPARE(controller->isKillSwitchDrop(), !tunnelFound);

    // Goes through the same "arm" verb that turning the switch on uses, and reports failure in the
    // same way, with a text.
    QCOMPARE(QCoro::waitFor(controller->reapplyKillSwitch()), OptionalText());
    QCOMPARE(harness.tools.helperVerbs().last(), "arm");
    QVERIFY(controller->killSwitchBlocking());
    QVERIFY(!controller->killSwitchRulesMissing());
    QCOMPARE(controller->state(), stateAfterReapplying);
}

void TestWireGuardController::foreignTunnel_data()
{
    // "first check", "connected", "dropped" (ours gone since), "down" (with none of ours up).
    QTest::addColumn<QString>("step");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<OptionalText>("note");

    const OptionalText foreign("Another WireGuard tunnel (wg0) is up.");
    QTest::newRow("first check") << "first check" << TunnelState::disconnected() << foreign;
    // The foreign tunnel is still reported here, but our own takes the note.
    QTest::newRow("ours up: ours is named")
        << "connected" << TunnelState::connected("de", endpoint) << OptionalText(tunnelActive);
    // Disconnected and not an error, because the kill switch is off in this case: the tunnel may
    // go without a block being left behind.
    QTest::newRow("ours gone") << "dropped" << TunnelState::disconnected() << foreign;
    QTest::newRow("down with none of ours") << "down" << TunnelState::disconnected() << foreign;
}

void TestWireGuardController::foreignTunnel()
{
    QFETCH(QString, step);
    QFETCH(TunnelState, state);
    QFETCH(OptionalText, note);

    Harness harness;
    harness.writeHelper("exit 0");
    harness.tools.setHelperForeign({ "wg0" });
    // True for one step only. In the "dropped" step up still succeeds by the helper's report, and
    // the next look finds the table empty.
    harness.interfaces->tunnelPresent = step == "connected";
    // If wg0 were mistaken for ours the state would become connected with region "fr", which none
    // of the rows expects.
    harness.environment.foundTunnel = storedRegion(QStringLiteral("fr"));
    auto controller = harness.controller();
    if (step == "connected" || step == "dropped")
        QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    if (step == "dropped")
        QCoro::waitFor(controller->refreshLiveStatus());
    if (step == "down")
        QCoro::waitFor(controller->down());

    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->lastStatusNote(), note);
    // Another tunnel is never taken for ours, however often the helper is asked.
    QCoro::waitFor(controller->refreshLiveStatus(true));
    QCOMPARE(controller->state(), state);
    QCOMPARE(controller->activeInterface(), state.isConnected() ? OptionalText(tunnelInterface) : OptionalText());
}

void TestWireGuardController::withoutWgQuickUpRunsNothing()
{
    Harness harness;
    // A distribution other than the harness's Debian, so the dnf command in the message shows that
    // this file was read.
    harness.environment.osReleasePath = harness.tools.writeFile("fedora-release", "NAME=\"Fedora Linux\"\nID=fedora\n");
    // Present but not executable: not a tool.
    harness.tools.writeFile("bin/wg-quick", "exit 0\n");
    harness.tools.writeHelper("bin/tarn-helper", "exit 0", "exit 0");
    auto controller = harness.controller();
    QCOMPARE(controller->wgQuickPath(), OptionalText());
    QVERIFY(!controller->hasWgQuick());

    QCoro::waitFor(controller->up("sg", std::nullopt, harness.configuration));
    QCOMPARE(controller->state(), TunnelState::error("wireguard-tools missing. Run: sudo dnf install wireguard-tools"));
    // The missing tools are named first, whatever the configuration.
    QCoro::waitFor(controller->up("sg", std::nullopt, QByteArray()));
    QCOMPARE(controller->state(), TunnelState::error("wireguard-tools missing. Run: sudo dnf install wireguard-tools"));
    // The one status call is from the first check. Two attempts to connect have added nothing, so
    // the missing tool is noticed before the helper is asked.
    QCOMPARE(harness.tools.helperVerbs(), QStringList { "status" });
    // Down still goes to the helper, which lifts a block without wg-quick.
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), TunnelState::disconnected());
    QCOMPARE(controller->activeInterface(), OptionalText());
    QCOMPARE(harness.tools.helperVerbs(), QStringList({ "status", "down" }));
}

void TestWireGuardController::withoutConfigurationUpRunsNothing()
{
    Harness harness;
    harness.writeHelper("exit 0");
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("sg", std::nullopt, QByteArray()));
    QCOMPARE(controller->state(), TunnelState::error(emptyConfiguration));
    // Again just the first check's call: an empty configuration is turned away in the controller
    // and never reaches the helper.
    QCOMPARE(harness.tools.helperVerbs(), QStringList { "status" });
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), TunnelState::disconnected());
    QCOMPARE(harness.tools.helperVerbs(), QStringList({ "status", "down" }));
}

void TestWireGuardController::upSendsTheGivenBytesNotTheFile_data()
{
    QTest::addColumn<QByteArray>("configuration");
    QTest::newRow("as registration writes it")
        << QByteArray("# TARN WireGuard configuration\n[Interface]\nPrivateKey = given\nDNS = 1.1.1.1\n\n[Peer]\n");
    // The zero byte is added as a separate character, because a QByteArray made from a literal
    // stops at the first zero. Text handling anywhere on the way would change or shorten these
    // bytes.
    QTest::newRow("no line feed at the end, a carriage return, a zero byte, UTF-8")
        << QByteArray("# TARN WireGuard configuration\r\n[Interface]\nPrivateKey = \xc3\xa9") + '\0'
            + QByteArray("tail");
    // A file was read up to 64 KiB; the given bytes go whole, for the helper to refuse.
    QTest::newRow("more than a file was read of")
        << QByteArray("# TARN WireGuard configuration\n") + QByteArray(100 * 1024, 'x');
}

// The helper gets exactly the bytes up was given; the wg-quick file that
// registration also writes is not read for them.
void TestWireGuardController::upSendsTheGivenBytesNotTheFile()
{
    QFETCH(QByteArray, configuration);

    Harness harness;
    harness.writeHelper("exit 0");
    // The file where registration keeps it says otherwise.
    const QByteArray file = "# TARN WireGuard configuration\n[Interface]\nPrivateKey = file\n";
    harness.tools.writeFile("home/.config/tarn/wg0.conf", file);
    const QByteArray home = qgetenv("HOME");
    // Set before the controller is built, so that it would find the decoy if it looked in the home
    // directory at any point.
    qputenv("HOME", QFile::encodeName(harness.tools.path("home")));
    // QCOMPARE returns from the function on failure; the guard puts HOME back on that way out too,
    // so the cases after it do not inherit the fake one.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("de", endpoint, configuration));
    QCOMPARE(controller->state(), TunnelState::connected("de", endpoint));
    QCOMPARE(harness.tools.recordedArguments("helper"), QStringList({ "up", "unarmed" }));
    QCOMPARE(harness.tools.recordedInput("helper"), configuration);
    QVERIFY(!controller->killSwitchBlocking());
}

void TestWireGuardController::privileged_data()
{
    QTest::addColumn<QString>("launcherBody");
    QTest::addColumn<QString>("upBody");
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<bool>("toolRan");

    // Stands for a granted request: the launcher replaces itself with the command it was given, so
    // exit status and both streams are the helper's own.
    const QString runIt = QStringLiteral("exec \"$@\"");
    QTest::newRow("granted") << runIt << "exit 0" << TunnelState::connected("sg", std::nullopt) << true;
    // The launcher's 126 is read as the user closing the dialog. The helper never started, as the
    // last column says.
    QTest::newRow("dialog dismissed")
        << "echo 'Error executing command as another user: Request dismissed' >&2; exit 126"
        << "exit 0" << TunnelState::error("Authorization cancelled.") << false;
    // The reason is the rest of the first line after the launcher's prefix; the later remark about
    // a reported incident is left out.
    QTest::newRow("not authorized") << "printf 'Error executing command as another user: Not authorized\\n\\nThis "
                                       "incident has been reported.\\n' >&2; "
                                       "exit 127"
                                    << "exit 0" << TunnelState::error("Authorization failed: Not authorized.") << false;
    QTest::newRow("no authentication agent")
        << "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127"
        << "exit 0" << TunnelState::error("Authorization failed: No authentication agent found.") << false;
    // Exit 127 again, but from the helper's side. The launcher's prefix on standard error is
    // missing, and that is the difference between "not authorised" and a missing program.
    QTest::newRow("tool's own 127") << runIt
                                    << "echo '/usr/bin/wg-quick: line 32: resolvconf: command not found' >&2; exit 127"
                                    << TunnelState::error(
                                           "The tunnel's DNS cannot be set: install openresolv or systemd-resolved.")
                                    << true;
    QTest::newRow("configuration refused")
        << runIt << "echo 'tarn-helper: refused: PostUp: key not allowed in [Interface]' >&2; exit 2"
        << TunnelState::error("The WireGuard configuration was refused: PostUp: key not allowed in [Interface].")
        << true;
    QTest::newRow("tool's own failure") << runIt << "echo \"wg-quick: \\`tarn0' already exists\" >&2; exit 1"
                                        << TunnelState::error("wg-quick: `tarn0' already exists") << true;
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
    // The fake pkexec records its arguments before running the row's body, so the command line can
    // be checked even when the request was refused.
    harness.environment.privilegedLauncher = harness.tools.writePkexec("bin/pkexec", launcherBody);
    auto controller = harness.controller();

    QCoro::waitFor(controller->up("sg", std::nullopt, harness.configuration));
    QCOMPARE(controller->state(), state);
    // No shell and no configuration path: the helper and its verb, the bytes on its input.
    QCOMPARE(harness.tools.recordedArguments("pkexec"),
             QStringList({ harness.environment.helperPath, "up", "unarmed" }));
    // False covers the first check as well: with no tunnel in the table, building the controller
    // as an ordinary user has not started the helper either.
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
    // Nothing is written at this path, while a working helper does exist in bin. Falling back to
    // another location would therefore show up as a run.
    harness.environment.helperPath = harness.tools.path("libexec/tarn/tarn-helper");
    harness.environment.runningAsRoot = [runningAsRoot] { return runningAsRoot; };
    harness.environment.privilegedLauncher = harness.tools.writePkexec("bin/pkexec", "exec \"$@\"");
    auto controller = harness.controller();

    const TunnelState missing = TunnelState::error("The TARN privileged helper is not installed (looked for "
                                                   + harness.environment.helperPath + ").");
    QCoro::waitFor(controller->up("sg", std::nullopt, harness.configuration));
    QCOMPARE(controller->state(), missing);
    QCoro::waitFor(controller->down());
    QCOMPARE(controller->state(), missing);
    // The missing helper is noticed before the launcher is called, so the user is not asked for a
    // password that could lead nowhere.
    QVERIFY(!harness.tools.wasRun("pkexec"));
    QVERIFY(!harness.tools.wasRun("helper"));
}

void TestWireGuardController::binaryDiscovery_data()
{
    // Three candidates, each: 'x' executable file, 'f' plain file, 'd' directory, '-' nothing.
    QTest::addColumn<QString>("candidates");
    QTest::addColumn<int>("chosen");
    // The letters stand for the candidates in their order of preference, and the number is the
    // index of the one to be chosen: "fx-" gives 1, as the plain file at 0 is passed over.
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
    // Both tools get the same layout, so each row checks the two searches with one expectation.
    for (const QString tool : { "wg-quick", "wg" }) {
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            const QString relative = prefixes[i] + '/' + tool;
            paths << harness.tools.path(relative);
            // An 'x' file begins with a shebang and an 'f' file does not; that first line is all
            // that sets the two kinds apart in these calls.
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
    // A negative index stands for "none found" and becomes an empty optional; wgQuickPathText
    // turns the same case into an empty string.
    const auto expected = [&](const QString &tool) {
        return chosen < 0 ? OptionalText() : OptionalText(harness.tools.path(prefixes[chosen] + '/' + tool));
    };
    QCOMPARE(controller->wgQuickPath(), expected("wg-quick"));
    QCOMPARE(controller->wgPath(), expected("wg"));
    QCOMPARE(controller->wgQuickPathText(), expected("wg-quick").value_or(QString()));

    // In that row a directory stands at the very path where the file would be written next.
    if (candidates[0] == u'd')
        return;
    // Looked up again on every refresh: a tool installed later is found.
    harness.tools.writeFile("opt/homebrew/bin/wg-quick", "#!/bin/sh\nexit 0\n");
    QSignalSpy pathChanged(controller.get(), &WireGuardController::wgQuickPathChanged);
    controller->refreshBinaryPaths();
    QCOMPARE(controller->wgQuickPath(), OptionalText(harness.tools.path("opt/homebrew/bin/wg-quick")));
    // When the first candidate had been chosen already, the refresh finds the same path and no
    // change is announced.
    QCOMPARE(pathChanged.size(), chosen == 0 ? 0 : 1);
}

void TestWireGuardController::killSwitchPreference()
{
    Harness harness;
    harness.writeHelper("exit 0");
    {
        // The inner block ends this controller's life before the settings are read back, so the
        // value has to be stored and not merely held in the object.
        auto controller = harness.controller();
        QCOMPARE(controller->killSwitchEnabled(), false);
        // Reading the preference gives false without writing that default into the settings.
        QVERIFY(!harness.environment.settings->contains("tarn.killSwitchEnabled"));
        QSignalSpy changed(controller.get(), &WireGuardController::killSwitchEnabledChanged);
        controller->setKillSwitchEnabled(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->killSwitchEnabled(), true);
    }
    QSettings stored(harness.tools.path("settings.ini"), QSettings::IniFormat);
    QCOMPARE(stored.value("tarn.killSwitchEnabled").toBool(), true);

    // A second controller has nothing of the first one's memory, so true can only have come from
    // the settings.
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
    // The ID itself is not known here, so the names in ID_LIKE decide, a list separated by spaces
    // inside double quotes.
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
    // Single quotes are taken off in the same way as double ones.
    QTest::newRow("sles, like suse") << "ID=sles\nID_LIKE='suse'\n"
                                     << "sudo zypper install wireguard-tools";
    // ID_LIKE comes first in the file and names another family: the order of the lines must not
    // matter, only which key it is.
    QTest::newRow("ID wins over ID_LIKE") << "ID_LIKE=debian\nID=fedora\n"
                                          << "sudo dnf install wireguard-tools";
    // A key that merely ends in ID is not ID. Matching without looking at the start of the line
    // would have given the dnf command.
    QTest::newRow("ID_LIKE is not ID") << "XID=fedora\nID=gentoo\n" << apt;
    QTest::newRow("unknown") << "ID=gentoo\n" << apt;
    // A null text is the sign for installCommand to point at a path where no file is; apt is the
    // answer then, as it is for an unknown ID.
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
    // No tools are written in this case, so up fails at once over the missing wg-quick, and the
    // command has to appear in its message.
    QCoro::waitFor(controller->up("sg", std::nullopt, harness.configuration));
    QCOMPARE(controller->installCommand(), command);
    QCOMPARE(controller->state(), TunnelState::error("wireguard-tools missing. Run: " + command));
}

void TestWireGuardController::liveStatus_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("found");
    // On before the controller starts: the helper holds the block.
    QTest::addColumn<bool>("killSwitch");
    QTest::addColumn<OptionalText>("keychainRegion");
    QTest::addColumn<TunnelState>("after");
    QTest::addColumn<OptionalText>("activeInterface");
    QTest::addColumn<OptionalText>("note");

    const OptionalText none;
    const OptionalText tunnel(tunnelInterface);
    const OptionalText tunnelNote(tunnelActive);
    const TunnelState ours = TunnelState::connected("de", endpoint);
    const QString silentFailure = QStringLiteral("tarn-helper up failed (exit 1).");

    QTest::newRow("disconnected, found, keychain region")
        << "disconnected" << true << false << OptionalText("fr") << TunnelState::connected("fr", std::nullopt) << tunnel
        << tunnelNote;
    QTest::newRow("disconnected, found, nothing stored")
        << "disconnected" << true << true << none << TunnelState::connected("sg", std::nullopt) << tunnel << tunnelNote;
    // The kill switch is on and no tunnel is there, yet this is not a drop: none was up before, so
    // the state stays disconnected.
    QTest::newRow("disconnected, not found")
        << "disconnected" << false << true << OptionalText("fr") << TunnelState::disconnected() << none << none;
    // The keychain says "fr" but the last attempt was for "de", and the attempt is the better
    // witness of whose tunnel this is.
    QTest::newRow("error, found: the attempted region")
        << "error" << true << false << OptionalText("fr") << ours << tunnel << tunnelNote;
    QTest::newRow("error, not found, kill switch off")
        << "error" << false << false << none << TunnelState::error(silentFailure) << none << none;
    // A failed start behind the block keeps saying why.
    QTest::newRow("error, not found, kill switch on")
        << "error" << false << true << none << failedBehindBlock(silentFailure) << none << none;
    QTest::newRow("connected, found: region kept")
        << "connected" << true << false << OptionalText("fr") << ours << tunnel << tunnelNote;
    // The switch makes the difference between this row and the next: the same vanished tunnel is a
    // drop with it and a plain disconnect without it.
    QTest::newRow("connected, not found, kill switch on")
        << "connected" << false << true << none << dropped << none << none;
    QTest::newRow("connected, not found, kill switch off")
        << "connected" << false << false << none << TunnelState::disconnected() << none << none;
    // While a transition is running a look must not settle the state, even when it finds the
    // tunnel; the running up or down publishes the outcome.
    QTest::newRow("connecting, found") << "connecting" << true << false << none << TunnelState::connecting() << none
                                       << none;
    QTest::newRow("disconnecting, found")
        << "disconnecting" << true << true << none << TunnelState::disconnecting() << tunnel << none;
    QTest::newRow("disconnecting, not found, kill switch on")
        << "disconnecting" << false << true << none << TunnelState::disconnecting() << tunnel << none;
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
    // Only the body belonging to the wanted state blocks or fails; the other one exits 0, so that
    // the steps leading there can finish.
    harness.writeHelper(before == "connecting"  ? block
                            : before == "error" ? "exit 1"
                                                : "exit 0",
                        before == "disconnecting" ? block : "exit 0");
    harness.environment.foundTunnel = storedRegion(keychainRegion);
    if (killSwitch)
        harness.armKillSwitch();
    auto controller = harness.controller();
    controller->setKillSwitchEnabled(killSwitch);

    // Bring the controller into the state before, the way the application would.
    std::optional<QCoro::Task<>> transition;
    if (before == "connected" || before == "error" || before == "disconnecting")
        QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    // A QCoro task starts running when it is called and returns at its first suspension, so the
    // controller is already connecting on the next line although nobody waits for it.
    if (before == "connecting")
        transition = controller->up("de", endpoint, harness.configuration);
    if (before == "disconnecting")
        transition = controller->down();
    const QMap<QString, TunnelState::Kind> kinds { { "disconnected", TunnelState::Kind::Disconnected },
                                                   { "connecting", TunnelState::Kind::Connecting },
                                                   { "connected", TunnelState::Kind::Connected },
                                                   { "disconnecting", TunnelState::Kind::Disconnecting },
                                                   { "error", TunnelState::Kind::Error } };
    // Makes sure the starting point was reached, so that a mistake in the preparation is not read
    // as a result of the look.
    QCOMPARE(controller->state().kind(), kinds.value(before));

    harness.interfaces->tunnelPresent = found;
    QCoro::waitFor(controller->refreshLiveStatus());
    QCOMPARE(controller->state(), after);
    QCOMPARE(controller->activeInterface(), activeInterface);
    QCOMPARE(controller->lastStatusNote(), note);

    if (transition) {
        // The order matters: the script exits only once the release file is there, so waiting
        // first would never end. Waiting at all lets the transition finish while harness and
        // controller still exist.
        harness.tools.release();
        QCoro::waitFor(std::move(*transition));
    }
}

void TestWireGuardController::aLookReadsTheReasonNotTheWords_data()
{
    QTest::addColumn<QString>("upBody");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<TunnelState::Reason>("reason");
    QTest::addColumn<TunnelState>("afterLook");

    // The same text serves two rows: once as the message of a real drop, once as the complaint of
    // a failing tool with the switch off.
    const QString dropWords = WireGuardController::killSwitchDropMessage();
    QTest::newRow("the block holds after the tunnel went")
        << "exit 0" << true << TunnelState::Reason::KillSwitchDrop << dropped;
    // A tool that happens to say the drop's words failed, and stays failed.
    QTest::newRow("a failure in the drop's words") << QStringLiteral("echo '%1' >&2; exit 1").arg(dropWords) << false
                                                   << TunnelState::Reason::Failure << TunnelState::error(dropWords);
    QTest::newRow("a start behind the block failed")
        << "echo 'RTNETLINK answers: Permission denied' >&2; exit 1" << true << TunnelState::Reason::BlockedStart
        << failedBehindBlock("RTNETLINK answers: Permission denied");
}

void TestWireGuardController::aLookReadsTheReasonNotTheWords()
{
    QFETCH(QString, upBody);
    QFETCH(bool, armed);
    QFETCH(TunnelState::Reason, reason);
    QFETCH(TunnelState, afterLook);

    Harness harness;
    harness.writeHelper(upBody);
    if (armed)
        harness.armKillSwitch();
    auto controller = harness.controller();
    controller->setKillSwitchEnabled(armed);
    // Present during up and gone before the look, so each row goes through the moment at which a
    // drop could be recognised, the failed starts included.
    harness.interfaces->tunnelPresent = true;
    QCoro::waitFor(controller->up("de", endpoint, harness.configuration));
    harness.interfaces->tunnelPresent = false;
    QCoro::waitFor(controller->refreshLiveStatus(true));
    QCOMPARE(controller->state(), afterLook);
    // The first two rows expect equal states, built by the same error() call from the same words.
    // Only this comparison tells the drop from the failure.
    QCOMPARE(controller->state().reason(), reason);
}

void TestWireGuardController::firstCheckRunsRightAfterConstruction()
{
    Harness harness;
    // The system's own interface table: loopback is there in any network
    // namespace, and the helper reports it as our tunnel.
    harness.writeHelper("exit 0");
    // Stays as set, since this case removes the fake table that would otherwise overwrite it at
    // each look.
    harness.tools.setHelperTunnelUp(true);
    harness.environment.interfacePresent = nullptr;
    harness.environment.interfaceName = QStringLiteral("lo");
    harness.environment.foundTunnel = storedRegion(QStringLiteral("jp"));
    // Built directly and not through the harness, whose controller() would already have waited for
    // the check that is to be observed.
    WireGuardController controller(harness.environment);
    // Still disconnected: the constructor queues its check and does not run it, so a listener
    // connected after construction misses nothing.
    QCOMPARE(controller.state(), TunnelState::disconnected());
    QSignalSpy stateChanged(&controller, &WireGuardController::stateChanged);
    // The poll is an hour away, so a change within the spy's default wait of five seconds has to
    // come from the queued check.
    QVERIFY(stateChanged.wait());
    QCOMPARE(controller.state(), TunnelState::connected("jp", std::nullopt));
    QCOMPARE(controller.lastStatusNote(), OptionalText("Interface lo active"));
}

void TestWireGuardController::pollingFollowsTheInterface()
{
    Harness harness;
    harness.writeHelper("exit 0");
    harness.environment.pollInterval = 10ms;
    auto controller = harness.controller();
    QCOMPARE(controller->state(), TunnelState::disconnected());

    QSignalSpy stateChanged(controller.get(), &WireGuardController::stateChanged);
    harness.interfaces->tunnelPresent = true;
    // Nothing is called on the controller in this case after it was built; waiting turns the event
    // loop, and the poll finds the change by itself.
    QVERIFY(stateChanged.wait());
    QCOMPARE(controller->state(), TunnelState::connected("sg", std::nullopt));

    // With the kill switch off, a tunnel that goes leaves the controller disconnected and not in
    // an error.
    harness.interfaces->tunnelPresent = false;
    QVERIFY(stateChanged.wait());
    QCOMPARE(controller->state(), TunnelState::disconnected());
}

void TestWireGuardController::pollingChecksNeverOverlap()
{
    Harness harness;
    harness.writeHelper("exit 0");
    // Each polled check is slower than the interval; the tunnel comes and
    // goes, so that every other check asks the helper and reads the keychain.
    auto log = std::make_shared<ReadLog>();
    // A read of 40 ms against a poll every 5 ms: about eight further polls fall due while one
    // check is still waiting, and any of them would raise the number of active reads if it began a
    // check.
    harness.environment.foundTunnel = [log] { return slowRead(log, 40ms); };
    // Present at once, so the first check makes the one read that does not wait; the reads after
    // it come from polling and take the full delay.
    harness.interfaces->tunnelPresent = true;
    harness.environment.pollInterval = 5ms;
    auto controller = harness.controller();
    // From here on only the polled checks run.
    harness.interfaces->flipEachLook = true;
    // Enough reads for an overlap to have had several chances to appear before the high-water mark
    // is judged.
    QTRY_VERIFY(log->calls >= 6);
    QCOMPARE(log->mostActive, 1);
}

void TestWireGuardController::destructionStopsPolling()
{
    Harness harness;
    harness.writeHelper("exit 0");
    auto log = std::make_shared<ReadLog>();
    harness.environment.foundTunnel = [log] { return slowRead(log, 30ms); };
    harness.interfaces->tunnelPresent = true;
    harness.environment.pollInterval = 5ms;
    auto controller = harness.controller();
    harness.interfaces->flipEachLook = true;
    QTRY_VERIFY(log->active == 1); // a polled check waits on the keychain
    // Destroyed while a check of its own is suspended in the keychain read; that read still
    // resumes afterwards, with no controller to come back to.
    controller.reset();
    QTRY_COMPARE(log->active, 0); // the suspended check ends quietly
    const int calls = log->calls;
    // Twenty polling intervals: a timer that had outlived the controller would have added to the
    // count by then.
    QTest::qWait(100);
    QCOMPARE(log->calls, calls);
}

void TestWireGuardController::tunnelFoundUpJudgedByItsHandshake_data()
{
    QTest::addColumn<QByteArray>("handshake");
    QTest::addColumn<QString>("noReply");
    QTest::addColumn<int>("receivedSecondsAgo");
    // 250 seconds are four minutes and ten seconds, told as 4 min. With a keepalive every 25
    // seconds, so long a silence cannot be put down to an idle tunnel.
    QTest::newRow("server gone 4 min, keepalive")
        << QByteArray("handshake 250\nkeepalive 25\n") << QStringLiteral("No reply from the server for 4 min.") << 250;
    QTest::newRow("renewed a minute ago") << QByteArray("handshake 60\nkeepalive 25\n") << QString() << 60;
    // Without a keepalive one look cannot tell sending from idle: idle it is.
    QTest::newRow("idle an hour, no keepalive") << QByteArray("handshake 3600\n") << QString() << 3600;
    // With no handshake on record there is no age to show: no complaint is made, and the time
    // since the last receipt starts at zero, as it does in the row where the record is missing.
    QTest::newRow("never") << QByteArray("handshake never\nkeepalive 25\n") << QString() << 0;
    QTest::newRow("helper could not read it") << QByteArray() << QString() << 0;
}

// A fresh process (tarnctl) has no history of the counters: what it says of
// the server comes from WireGuard's record in the helper's report.
void TestWireGuardController::tunnelFoundUpJudgedByItsHandshake()
{
    QFETCH(QByteArray, handshake);
    QFETCH(QString, noReply);
    QFETCH(int, receivedSecondsAgo);
    Harness harness;
    harness.writeHelper("exit 0");
    harness.interfaces->tunnelPresent = true;
    // Written before the controller is built, since its very first look has to judge the tunnel.
    fakehelper::setHandshake(harness.tools.path("bin"), handshake);
    // The counters never move, so they give no sign of life or of silence; the judgement has to
    // come from the handshake record.
    harness.environment.readCounters = [](const QString &) { return TrafficCounters { 5000, 9000 }; };
    harness.environment.foundTunnel = storedRegion(QStringLiteral("sg"));
    const auto controller = harness.controller();
    QVERIFY(controller->state().isConnected());
    QCOMPARE(controller->state().noReplyText(), noReply);
    const auto received = controller->sinceLastReceipt();
    QVERIFY(received.has_value());
    // The cast drops fractions, so the few milliseconds between the look and this line do not
    // change the number of seconds.
    QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(*received).count(), receivedSecondsAgo);
}

QTEST_GUILESS_MAIN(TestWireGuardController)
#include "tst_wireguard_controller.moc"
