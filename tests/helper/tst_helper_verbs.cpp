// The helper's verbs, dispatched from its one table onto the tunnel and the
// block as root changes them, with every tool played in memory: what each
// verb runs, what it says, what the report shows after, and what is refused.
// Needs no root and changes nothing outside a scratch folder.

#include "FakeRootTools.h"
#include "HelperProtocol.h"
#include "HelperVerbs.h"
#include "TunnelAndBlock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace tarn::helper;

namespace {

// The fake tools and the setup must share this name; the expected texts below spell it out as
// tarn0.
const std::string interfaceName = "tarn0";

// The index lookup below receives only a name, so it finds the current fake through this pointer.
// Scratch sets and clears it, which allows one live Scratch at a time.
FakeRootTools *g_tools = nullptr;

// Stands in for if_nametoindex in the setup. It must only be called while a Scratch is alive,
// since the pointer is null otherwise.
unsigned fakeInterfaceIndex(const char *name)
{
    return g_tools->interfaceIndex(name);
}

// A configuration the helper accepts. Other tests lean on its values: the keepalive shows as
// "keepalive 25" in reports, the DNS line is what makes up need resolvconf, and the addresses
// reappear in the reject rules that localNetwork looks for.
QByteArray configuration()
{
    return QByteArray("# TARN WireGuard configuration\n")
        + "[Interface]\n"
          "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
          "Address = 10.64.0.2/32, fd00:64::2/128\n"
          "DNS = 10.64.0.1\n"
          "\n[Peer]\n"
          "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
          "Endpoint = 192.0.2.1:51820\n"
          "AllowedIPs = 0.0.0.0/0, ::/0\n"
          "PersistentKeepalive = 25\n";
}

// A descriptor that reads the bytes and then ends, as a caller's pipe does.
int pipeOf(const QByteArray &bytes)
{
    // The caller owns the descriptor returned and closes it; -1 means that the pipe could not be
    // made or filled.
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    // Everything is written before anyone reads, so the input has to fit in the pipe's buffer. The
    // largest one here is 9000 bytes.
    if (::write(ends[1], bytes.constData(), size_t(bytes.size())) != bytes.size())
        return -1;
    ::close(ends[1]);
    // The write end is closed by now, so a reader gets the bytes and then end of file instead of
    // waiting for more.
    return ends[0];
}

// What the helper says on standard error while the call runs.
template<typename Call> QString stderrOf(Call call)
{
    // Text still buffered from before the call must go to the real standard error, not into the
    // capture.
    std::fflush(stderr);
    // Keeps the real standard error so it can be put back. The swap is made on the descriptor, so
    // it catches output whichever way it is written.
    const int saved = ::dup(STDERR_FILENO);
    std::FILE *capture = std::tmpfile();
    ::dup2(::fileno(capture), STDERR_FILENO);
    // Runs at once and exactly once, so a lambda may hand its result out through a captured
    // reference.
    call();
    // Flushed while the capture is still in place, or late text would land on the real standard
    // error and be missing from the answer.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Both descriptors share one file offset, which the call's output has moved to the end, so
    // reading has to start over from the beginning.
    std::rewind(capture);
    QByteArray said;
    char buffer[512];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
        said.append(buffer, qsizetype(got));
    // Also deletes the temporary file.
    std::fclose(capture);
    return QString::fromUtf8(said);
}

// A scratch machine: the helper's folders in a temporary directory, the
// service at an address, the caller user 1000.
struct Scratch {
    // Holds what outlives a single run, the lockdown marker among it, and is removed together with
    // the Scratch.
    QTemporaryDir dir;
    FakeRootTools tools { interfaceName };

    // From here the index lookup answers from this object's tools, so a Scratch must not be copied
    // or outlived by a tunnel made from it.
    Scratch() { g_tools = &tools; }
    ~Scratch() { g_tools = nullptr; }

    // Built anew for each run. What carries over from one run to the next is the folder and the
    // fake tools, as files and kernel state do between two processes.
    TunnelAndBlock::Setup setup() const
    {
        TunnelAndBlock::Setup setup;
        // A pointer to const is enough, because the fake keeps its world in mutable members.
        setup.tools = &tools;
        setup.interfaceName = interfaceName;
        // Apart from the lockdown folder, because a reboot empties this one and leaves the other.
        setup.runDirectory = dir.filePath(QStringLiteral("run")).toStdString();
        setup.lockdownDirectory = dir.filePath(QStringLiteral("state")).toStdString();
        setup.socketDirectory = dir.filePath(QStringLiteral("wireguard")).toStdString();
        setup.interfaceOrderPath = dir.filePath(QStringLiteral("interface-order")).toStdString();
        setup.interfaceIndex = fakeInterfaceIndex;
        setup.exceptions = {};
        setup.serviceOrigin = [] {
            const Endpoint service = *parseEndpointText("192.0.2.10:443");
            return std::variant<ServiceOrigin, std::string>(ServiceOrigin { service.host, service.port });
        };
        // An ordinary user, not root. localNetwork sets 0 instead where a step is meant to come
        // from root.
        setup.invokingUser = 1000;
        // Zero, so no run here spends time on this wait.
        setup.tunnelGoneWait = std::chrono::milliseconds(0);
        return setup;
    }

    // One helper run as main makes it: the arguments ("up armed", "down"),
    // input read, then the verb on the machine as it is now. Answers the exit status.
    int run(const QString &words, const QByteArray &input = {})
    {
        // Owns the text that the views below point into, so it has to be complete before they are
        // made and live as long as the call.
        std::vector<std::string> texts;
        for (const QString &word : words.split(u' '))
            texts.push_back(word.toStdString());
        const std::vector<std::string_view> arguments(texts.begin(), texts.end());
        const std::variant<HelperCall, HelperCallRefusal> parsed = parseHelperCall(arguments);
        const HelperCall *call = std::get_if<HelperCall>(&parsed);
        // Words that don't parse give -1, which no row expects as an exit status, so a mistyped
        // step fails its test.
        if (!call)
            return -1;
        const int descriptor = pipeOf(input);
        // The input is read and judged before the tunnel object exists; a refused one ends the run
        // with its status and never reaches the verb.
        std::variant<TunnelConfig, int> read = readVerbInput(*call->verb, descriptor);
        ::close(descriptor);
        if (const int *refused = std::get_if<int>(&read))
            return *refused;
        // A new object for each run, so nothing is remembered between verbs except what the tools
        // and the folder hold.
        TunnelAndBlock tunnel(setup());
        return performVerb(*call->verb, tunnel, { std::get<TunnelConfig>(read), call->killSwitch });
    }

    // The report printed after the run, one line each.
    QStringList report() const
    {
        // Asked of a fresh object, so the report has to come from the state of the machine and not
        // from what the run kept in memory.
        const std::string text = renderStatusReport(TunnelAndBlock(setup()).report());
        return QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// Taking the changes also clears them, so a second call returns only what happened in between.
QStringList changesOf(FakeRootTools &tools)
{
    QStringList changes;
    for (const std::string &change : tools.takeChanges())
        changes << QString::fromStdString(change);
    return changes;
}

// Steps before the verb under test: a verb's words ("up armed"), or a change of
// the machine: "foreign" (someone else's tarn0), "reboot" (tables and /run
// gone), "wg-quick fails", "no resolvconf".
void prepare(Scratch &scratch, const QStringList &before)
{
    // A failed check in here returns from this function only. The caller has to look at
    // QTest::currentTestFailed() before it goes on.
    for (const QString &step : before) {
        if (step == QLatin1String("foreign")) {
            scratch.tools.bringUpForeign();
        } else if (step == QLatin1String("reboot")) {
            scratch.tools.reboot();
            // Only the run folder goes. The state folder stays, which is how a lockdown marker
            // survives the reboot.
            QVERIFY(QDir(scratch.dir.filePath(QStringLiteral("run"))).removeRecursively());
        } else if (step == QLatin1String("wg-quick fails")) {
            // The same 3 is expected as the verb's own exit status in the failing row, which shows
            // that the tool's status is passed on.
            scratch.tools.wgQuickUpFailure = 3;
        } else if (step == QLatin1String("no resolvconf")) {
            scratch.tools.missing.insert("resolvconf");
        } else {
            // Only up is handed a configuration; verbs that take no input refuse any they are
            // given.
            const bool up = step.startsWith(QLatin1String("up"));
            const QByteArray input = up ? configuration() : QByteArray();
            int status = -1;
            // Captured so that a failing step can say why, and so that its messages don't mix with
            // those of the verb under test.
            const QString said = stderrOf([&] { status = scratch.run(step, input); });
            QVERIFY2(status == 0, qPrintable(step + QLatin1String(": ") + said));
        }
    }
    // Drops what the preparation changed, so a row lists only the changes of its own verb.
    scratch.tools.takeChanges();
}

} // namespace

// Most tests here follow one path: a Scratch is brought into a starting state, words are parsed
// into a call, input is read, the verb runs on a new TunnelAndBlock, and the changes, messages and
// report are compared. State passes from verb to verb only through the fake tools and the scratch
// folder. The argument tests stop after parsing and need no Scratch.
class TestHelperVerbs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyVerbOfTheProtocolOnce();
    void upTakesTheKillSwitchAsItsWord_data();
    void upTakesTheKillSwitchAsItsWord();
    void verbs_data();
    void verbs();
    void refusedInput_data();
    void refusedInput();
    void verbArguments_data();
    void verbArguments();
    void localNetwork_data();
    void localNetwork();
};

void TestHelperVerbs::everyVerbOfTheProtocolOnce()
{
    // Pins the names and their order, so adding, renaming or moving a verb has to be matched here.
    QCOMPARE(QString::fromStdString(helperVerbNames()),
             QStringLiteral(
                 "up|down|hold|release|arm|status|open-service|close-service|lockdown-on|lockdown-off|boot|exclude"));
    // Compares addresses, not names: the lookup must return the entry of the table itself. A
    // second entry with the same name would fail, since a lookup finds only one of them.
    for (const HelperVerb &verb : helperVerbs())
        QCOMPARE(findHelperVerb(verb.name), &verb);
    QCOMPARE(findHelperVerb("reboot"), nullptr);
    QCOMPARE(findHelperVerb(""), nullptr);
    // Names match exactly, with no trimming of blanks.
    QCOMPARE(findHelperVerb("up "), nullptr);
}

void TestHelperVerbs::upTakesTheKillSwitchAsItsWord_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Empty: refused. Otherwise the verb and the kill switch the call carries.
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("killSwitch");
    QTest::newRow("up armed") << QStringList { "up", "armed" } << "up" << true;
    QTest::newRow("up unarmed") << QStringList { "up", "unarmed" } << "up" << false;
    QTest::newRow("down alone") << QStringList { "down" } << "down" << false;
    // The kill switch has no default: leaving its word out is refused and not taken as unarmed.
    QTest::newRow("up alone") << QStringList { "up" } << QString() << false;
    QTest::newRow("up with another word") << QStringList { "up", "on" } << QString() << false;
    QTest::newRow("up with a word too many") << QStringList { "up", "armed", "armed" } << QString() << false;
    // Only up takes this word. Other verbs refuse it even where it would change nothing.
    QTest::newRow("another verb with it") << QStringList { "down", "unarmed" } << QString() << false;
    QTest::newRow("the word alone") << QStringList { "armed" } << QString() << false;
    QTest::newRow("nothing") << QStringList {} << QString() << false;
}

void TestHelperVerbs::upTakesTheKillSwitchAsItsWord()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, verb);
    QFETCH(bool, killSwitch);
    std::vector<std::string> texts;
    for (const QString &argument : arguments)
        texts.push_back(argument.toStdString());
    // Views into texts, which must not grow once they are made.
    const std::vector<std::string_view> words(texts.begin(), texts.end());
    const std::variant<HelperCall, HelperCallRefusal> parsed = parseHelperCall(words);
    const HelperCall *call = std::get_if<HelperCall>(&parsed);
    // An empty verb in the row stands for a refusal, so this checks both outcomes with one
    // comparison.
    QCOMPARE(call != nullptr, !verb.isEmpty());
    if (call) {
        QCOMPARE(QString::fromLatin1(call->verb->name), verb);
        QCOMPARE(call->killSwitch, killSwitch);
    }
    QCOMPARE(QString::fromStdString(helperUsage()),
             QStringLiteral(
                 "up armed|unarmed [lan=allow|lan=block] | down|hold|release | arm [lan=allow|lan=block] | "
                 "status|open-service|close-service | lockdown-on [lan=allow|lan=block] | lockdown-off|boot|exclude"));
}

// Each row gives the steps before, the verb with its input, and then the exit status, the changes
// in order, the exact standard error text and the report afterwards. The order of changes is the
// point of many rows: it shows that the tunnel doesn't come up before its block or guard is
// loaded.
void TestHelperVerbs::verbs_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("report");

    const QStringList nothing;
    // How our tunnel looks in a report: the fake's index 7, no handshake yet, and the keepalive
    // from configuration().
    const QStringList ourTunnel { "tunnel up 7", "handshake never", "keepalive 25" };
    // Expected before each tunnel start and after each tunnel stop, since both clear the DNS entry
    // of the interface.
    const QString resolvconf = QStringLiteral("resolvconf -d tarn0 -f");
    // The guard is loaded twice, before wg-quick up so that no DNS query gets out early, and after
    // it with the mark the tunnel really has. Both marks are 51820 here.
    QTest::newRow("up, plain: DNS guarded from the start, then on the tunnel's own mark")
        << nothing << "up unarmed" << configuration() << 0
        << QStringList { resolvconf, "nft load dns guard mark 51820", "wg-quick up", "nft load dns guard mark 51820" }
        << QString() << ourTunnel + QStringList { "block off", "dns held" };
    QTest::newRow("up, armed: the block in first, the guard never")
        << nothing << "up armed" << configuration() << 0
        << QStringList { resolvconf, "nft load block mark 51820", "wg-quick up" } << QString()
        << ourTunnel + QStringList { "block held" };
    // resolvconf runs once, between the old tunnel's end and the new guard, not once for each of
    // the two.
    QTest::newRow("up again: the old tunnel down first, then the new one")
        << QStringList { "up unarmed" } << "up unarmed" << configuration() << 0
        << QStringList { "wg-quick down", resolvconf, "nft load dns guard mark 51820", "wg-quick up",
                         "nft load dns guard mark 51820" }
        << QString() << ourTunnel + QStringList { "block off", "dns held" };
    // The old guard stays loaded until the end, so DNS remains covered while the tunnel is
    // replaced and the block takes over.
    QTest::newRow("up armed over a plain one: the guard goes once the block holds")
        << QStringList { "up unarmed" } << "up armed" << configuration() << 0
        << QStringList { "wg-quick down", resolvconf, "nft load block mark 51820", "wg-quick up",
                         "nft remove dns guard" }
        << QString() << ourTunnel + QStringList { "block held" };
    // wg-quick's status 3 becomes the verb's, and its line is passed on without the helper's
    // prefix. The block isn't rolled back, so a failed connection leaves traffic stopped.
    QTest::newRow("up failing behind the block: the block stays")
        << QStringList { "wg-quick fails" } << "up armed" << configuration() << 3
        << QStringList { resolvconf, "nft load block mark 51820", "wg-quick up" }
        << "RTNETLINK answers: Operation not permitted\n"
        << QStringList { "tunnel down", "block held" };
    // The missing tool is noticed before the first change, so the list is empty and neither guard
    // nor block is left behind. The message is built from pointer and length because a view
    // needn't end in a NUL.
    QTest::newRow("up with DNS and no resolvconf: nothing changes")
        << QStringList { "no resolvconf" } << "up unarmed" << configuration() << 1 << nothing
        << QString::fromLatin1(noResolvconfMessage.data(), qsizetype(noResolvconfMessage.size()))
                .prepend("tarn-helper: ")
            + "\n"
        << QStringList { "tunnel down", "block off" };
    // The name alone doesn't make a tunnel ours: the report says "tunnel down" and lists the same
    // tarn0 as foreign.
    QTest::newRow("up beside someone else's tarn0: nothing changes")
        << QStringList { "foreign" } << "up unarmed" << configuration() << 1 << nothing
        << "tarn-helper: Another WireGuard tunnel (tarn0) is up.\n"
        << QStringList { "tunnel down", "block off", "foreign tarn0" };

    // The guard goes last, after the tunnel and its DNS entry are gone.
    QTest::newRow("down: tunnel and guard go") << QStringList { "up unarmed" } << "down" << QByteArray() << 0
                                               << QStringList { "wg-quick down", resolvconf, "nft remove dns guard" }
                                               << QString() << QStringList { "tunnel down", "block off" };
    QTest::newRow("down behind the block: the block goes too")
        << QStringList { "up armed" } << "down" << QByteArray() << 0
        << QStringList { "wg-quick down", resolvconf, "nft remove block" } << QString()
        << QStringList { "tunnel down", "block off" };
    // Having nothing to bring down is no failure: the status is 0, and a stale DNS entry is
    // cleared all the same.
    QTest::newRow("down with nothing up") << nothing << "down" << QByteArray() << 0 << QStringList { resolvconf }
                                          << "tarn-helper: no tunnel of ours is up\n"
                                          << QStringList { "tunnel down", "block off" };
    // Lockdown turns the removal of the block into a reload, so there is no moment without one.
    QTest::newRow("down locked down: the block stays, without the tunnel's mark")
        << QStringList { "lockdown-on", "up unarmed" } << "down" << QByteArray() << 0
        << QStringList { "wg-quick down", resolvconf, "nft load block mark 51820" } << QString()
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" };

    // No nft change at all: hold differs from down in that the block outlives the tunnel even
    // without lockdown.
    QTest::newRow("hold: the tunnel goes, the block stays as it is")
        << QStringList { "up armed" } << "hold" << QByteArray() << 0 << QStringList { "wg-quick down", resolvconf }
        << QString() << QStringList { "tunnel down", "block held" };
    QTest::newRow("hold with nothing up") << nothing << "hold" << QByteArray() << 0 << QStringList { resolvconf }
                                          << "tarn-helper: no tunnel of ours is up\n"
                                          << QStringList { "tunnel down", "block off" };

    // The tunnel is still up and no longer behind the block, so the DNS guard takes over as it
    // would for a plain up.
    QTest::newRow("release: the block goes, the tunnel stays, the guard comes")
        << QStringList { "up armed" } << "release" << QByteArray() << 0
        << QStringList { "nft remove block", "nft load dns guard mark 51820" } << QString()
        << ourTunnel + QStringList { "block off", "dns held" };
    // The call succeeds with status 0 although the block stays; only the message tells the caller
    // so.
    QTest::newRow("release locked down: the block stays")
        << QStringList { "lockdown-on" } << "release" << QByteArray() << 0
        << QStringList { "nft load block mark 51820" } << "tarn-helper: lockdown is on: the block stays\n"
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" };

    QTest::newRow("arm with no tunnel: the block on the usual mark")
        << nothing << "arm" << QByteArray() << 0 << QStringList { "nft load block mark 51820" } << QString()
        << QStringList { "tunnel down", "block held" };
    // The block is in before the guard goes, so DNS is covered throughout.
    QTest::newRow("arm over a plain tunnel: its mark, and the guard goes")
        << QStringList { "up unarmed" } << "arm" << QByteArray() << 0
        << QStringList { "nft load block mark 51820", "nft remove dns guard" } << QString()
        << ourTunnel + QStringList { "block held" };

    QTest::newRow("status changes nothing") << QStringList { "up armed" } << "status" << QByteArray() << 0 << nothing
                                            << QString() << ourTunnel + QStringList { "block held" };

    // The service has an IPv4 address, so only the IPv4 set changes. The block itself isn't
    // reloaded.
    QTest::newRow("open-service through the block")
        << QStringList { "arm" } << "open-service" << QByteArray() << 0 << QStringList { "nft add to open4" }
        << QString() << QStringList { "tunnel down", "block held", "service 192.0.2.10" };
    QTest::newRow("open-service locked down: lockdown already lets the service through")
        << QStringList { "lockdown-on" } << "open-service" << QByteArray() << 0 << nothing << QString()
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" };
    // Without a block there is no set to add to, so this ends with status 1 and leaves no table
    // behind.
    QTest::newRow("open-service with no block") << nothing << "open-service" << QByteArray() << 1 << nothing
                                                << "tarn-helper: Kill switch: there is no block to open.\n"
                                                << QStringList { "tunnel down", "block off" };
    // Both sets are flushed, although the earlier step had filled only the IPv4 one.
    QTest::newRow("close-service") << QStringList { "arm", "open-service" } << "close-service" << QByteArray() << 0
                                   << QStringList { "nft flush open4", "nft flush open6" } << QString()
                                   << QStringList { "tunnel down", "block held" };

    QTest::newRow("lockdown-on: the block with the service let through")
        << nothing << "lockdown-on" << QByteArray() << 0 << QStringList { "nft load block mark 51820" } << QString()
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" };
    // resolvconf runs even though no tunnel was up; then the block goes, as nothing else asks for
    // it.
    QTest::newRow("lockdown-off with no tunnel: the block goes")
        << QStringList { "lockdown-on" } << "lockdown-off" << QByteArray() << 0
        << QStringList { resolvconf, "nft remove block" } << QString() << QStringList { "tunnel down", "block off" };
    // The reload drops the opening for the service: the report ends with "block held" and has no
    // service line.
    QTest::newRow("lockdown-off behind an armed tunnel: the block stays")
        << QStringList { "lockdown-on", "up armed" } << "lockdown-off" << QByteArray() << 0
        << QStringList { "nft load block mark 51820" } << QString() << ourTunnel + QStringList { "block held" };

    QTest::newRow("boot without lockdown changes nothing")
        << nothing << "boot" << QByteArray() << 0 << nothing << QString() << QStringList { "tunnel down", "block off" };
    // The reboot took the table but not the marker, and boot rebuilds the block from that.
    QTest::newRow("boot locked down: the block")
        << QStringList { "lockdown-on", "reboot" } << "boot" << QByteArray() << 0
        << QStringList { "nft load block mark 51820" } << QString()
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" };
}

void TestHelperVerbs::verbs()
{
    QFETCH(QStringList, before);
    QFETCH(QString, verb);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QStringList, changes);
    QFETCH(QString, said);
    QFETCH(QStringList, report);

    Scratch scratch;
    prepare(scratch, before);
    // The check that failed in prepare() only ended prepare(), so without this the verb would run
    // from a wrong starting state.
    if (QTest::currentTestFailed())
        return;
    int got = -1;
    const QString stderrText = stderrOf([&] { got = scratch.run(verb, input); });
    // The first mismatch ends the test, so the changes come first: they tell more about a failure
    // than the status does.
    QCOMPARE(changesOf(scratch.tools), changes);
    QCOMPARE(stderrText, said);
    QCOMPARE(got, status);
    QCOMPARE(scratch.report(), report);
}

void TestHelperVerbs::refusedInput_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("said");

    // Placed before [Peer], the added line falls into the [Interface] section, and the message
    // names that section.
    QTest::newRow("a hook in the configuration")
        << "up unarmed" << QByteArray(configuration()).replace("[Peer]", "PostUp = touch /tmp/x\n\n[Peer]")
        << "tarn-helper: refused: PostUp: key not allowed in [Interface]\n";
    // Only the start is given, as the test compares prefixes; what follows is free to change.
    QTest::newRow("no configuration") << "up unarmed" << QByteArray() << "tarn-helper: refused: ";
    // 9000 bytes are over the limit of 8192. They are all comment signs, so it is the size that
    // refuses them and not a key.
    QTest::newRow("more than 8 KiB") << "up armed" << QByteArray(9000, '#')
                                     << "tarn-helper: refused: configuration: larger than 8 KiB or unreadable\n";
    // A well-formed service address is refused as well, so a caller can't choose which address is
    // opened.
    QTest::newRow("open-service given input")
        << "open-service" << QByteArray("192.0.2.66:443\n")
        << "tarn-helper: refused: open-service: takes nothing on standard input\n";
    QTest::newRow("lockdown-on given input")
        << "lockdown-on" << QByteArray("x") << "tarn-helper: refused: lockdown-on: takes nothing on standard input\n";
}

// A refused input changes nothing and runs nothing.
void TestHelperVerbs::refusedInput()
{
    QFETCH(QString, verb);
    QFETCH(QByteArray, input);
    QFETCH(QString, said);

    Scratch scratch;
    int got = -1;
    const QString stderrText = stderrOf([&] { got = scratch.run(verb, input); });
    QCOMPARE(got, refusalExitStatus);
    // A prefix is enough here, because one row leaves the rest of its message open.
    QVERIFY2(stderrText.startsWith(said), qPrintable(stderrText));
    QCOMPARE(changesOf(scratch.tools), QStringList());
    // Looks at the tables themselves as well as at the list of changes, so an unnoted load would
    // still show.
    QCOMPARE(scratch.tools.tables(), std::set<std::string>());
    QCOMPARE(scratch.report(), (QStringList { "tunnel down", "block off" }));
}

// The local network's word a call carries, or why it was refused.
using Arguments = std::variant<std::optional<LanSharing>, std::string>;
// Makes the variant usable as a column; one cell holds either the word or the reason for a
// refusal.
Q_DECLARE_METATYPE(Arguments)

void TestHelperVerbs::verbArguments_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<Arguments>("expected");
    // Wraps both outcomes in one type. An empty optional means that the verb carries no word,
    // which is not the same as blocked.
    const auto lan = [](std::optional<LanSharing> value) { return Arguments(value); };
    const auto refused = [](const char *why) { return Arguments(std::string(why)); };
    // A verb that loads a block gets a definite value even when the caller gives none, and that
    // value is the stricter one.
    QTest::newRow("arm alone: the LAN stays shut") << "arm" << QStringList() << lan(LanSharing::blocked);
    QTest::newRow("arm, allowed") << "arm" << QStringList { "lan=allow" } << lan(LanSharing::allowed);
    QTest::newRow("up, blocked") << "up" << QStringList { "lan=block" } << lan(LanSharing::blocked);
    QTest::newRow("lockdown-on, allowed") << "lockdown-on" << QStringList { "lan=allow" } << lan(LanSharing::allowed);
    // There is nothing for down to choose, so the call carries no value instead of the default
    // that arm gets.
    QTest::newRow("down takes none") << "down" << QStringList() << lan(std::nullopt);
    QTest::newRow("down given one") << "down" << QStringList { "lan=allow" } << refused("down: takes no argument");
    QTest::newRow("boot given one") << "boot" << QStringList { "lan=allow" } << refused("boot: takes no argument");
    QTest::newRow("another word") << "arm" << QStringList { "lan=yes" }
                                  << refused("arm: the argument must be lan=allow or lan=block");
    QTest::newRow("upper case") << "arm" << QStringList { "LAN=ALLOW" }
                                << refused("arm: the argument must be lan=allow or lan=block");
    QTest::newRow("a trailing space") << "arm" << QStringList { "lan=allow " }
                                      << refused("arm: the argument must be lan=allow or lan=block");
    // The count is checked even when both words are valid and agree.
    QTest::newRow("two") << "arm" << QStringList { "lan=allow", "lan=allow" }
                         << refused("arm: takes one argument at most");
}

void TestHelperVerbs::verbArguments()
{
    QFETCH(QString, verb);
    QFETCH(QStringList, words);
    QFETCH(Arguments, expected);
    // up's kill switch comes first, as it must.
    std::vector<std::string> texts { verb.toStdString() };
    // Without this word up would be refused for its missing kill switch before the LAN word
    // mattered. The row "up, blocked" thus parses "up unarmed lan=block".
    if (verb == u"up")
        texts.emplace_back(upUnarmed);
    for (const QString &word : words)
        texts.push_back(word.toStdString());
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const std::variant<HelperCall, HelperCallRefusal> parsed = parseHelperCall(views);
    // Folds value and reason into one variant, so a single comparison covers accepted and refused
    // rows and shows the reason on a mismatch.
    const Arguments got = std::holds_alternative<HelperCall>(parsed)
        ? Arguments(std::get<HelperCall>(parsed).lan)
        : Arguments(std::get<HelperCallRefusal>(parsed).reason);
    // These refusals carry a reason of their own, so they must not ask for the general usage text
    // as well.
    if (const auto *refusal = std::get_if<HelperCallRefusal>(&parsed))
        QVERIFY(!refusal->usage);
    QCOMPARE(got, expected);
}

void TestHelperVerbs::localNetwork_data()
{
    // Steps, each "<verb>[ armed] [allow|block]" as the app asks (a bare
    // block-loading verb carries no word), or "reboot"; the last is checked.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QByteArray>("marker");
    // Whether the block's rules must let the local network through, checked in the loaded table
    // and not just in the report.
    QTest::addColumn<bool>("lanRules");

    const QByteArray noMarker;
    // The marker has a line for an allowed local network and none for a shut one, so the two texts
    // differ in their last line only.
    const QByteArray lanMarker = "tarn lockdown 2\nservice 192.0.2.10:443\nuser 1000\nlan allow\n";
    const QByteArray plainMarker = "tarn lockdown 2\nservice 192.0.2.10:443\nuser 1000\n";
    const QStringList armedTunnel { "tunnel up 7", "handshake never", "keepalive 25", "block held" };
    QTest::newRow("arm, allowed") << QStringList { "arm allow" }
                                  << QStringList { "tunnel down", "block held", "lan allowed" } << noMarker << true;
    // The earlier permission isn't inherited: an arm without the word asks for blocked and reloads
    // the block that way.
    QTest::newRow("arm with no word: shut")
        << QStringList { "arm allow", "arm" } << QStringList { "tunnel down", "block held" } << noMarker << false;
    QTest::newRow("up armed, allowed") << QStringList { "up armed allow" }
                                       << armedTunnel + QStringList { "lan allowed" } << noMarker << true;
    // The word only matters to a block. A plain up loads none, so neither the report nor the rules
    // mention the local network.
    QTest::newRow("up plain, allowed: no block, nothing let through")
        << QStringList { "up allow" }
        << QStringList { "tunnel up 7", "handshake never", "keepalive 25", "block off", "dns held" } << noMarker
        << false;
    QTest::newRow("hold keeps the block as it is")
        << QStringList { "up armed allow", "hold" } << QStringList { "tunnel down", "block held", "lan allowed" }
        << noMarker << true;
    QTest::newRow("down lifts it all") << QStringList { "up armed allow", "down" }
                                       << QStringList { "tunnel down", "block off" } << noMarker << false;
    // The word is written to the marker as well as the block, since the block alone wouldn't
    // survive a reboot.
    QTest::newRow("lockdown-on, allowed: the marker keeps it")
        << QStringList { "lockdown-on allow" }
        << QStringList { "tunnel down", "block held", "lockdown on", "lan allowed", "service 192.0.2.10" } << lanMarker
        << true;
    QTest::newRow("a boot restores it") << QStringList { "lockdown-on allow", "reboot", "boot" }
                                        << QStringList { "tunnel down", "block held", "lockdown on", "lan allowed",
                                                         "service 192.0.2.10" }
                                        << lanMarker << true;
    QTest::newRow("down under lockdown: the marker's word")
        << QStringList { "lockdown-on allow", "up armed allow", "down" }
        << QStringList { "tunnel down", "block held", "lockdown on", "lan allowed", "service 192.0.2.10" } << lanMarker
        << true;
    // The reboot and boot at the end prove that the word was stored: the block they load can only
    // have it from the marker.
    QTest::newRow("blocked under lockdown: the marker follows")
        << QStringList { "lockdown-on allow", "arm block", "reboot", "boot" }
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" } << plainMarker << false;
    // The marker still says user 1000, who turned lockdown on; root's arm changes only its LAN
    // line.
    QTest::newRow("allowed under lockdown by root's arm: the marker follows")
        << QStringList { "lockdown-on", "arm allow root", "reboot", "boot" }
        << QStringList { "tunnel down", "block held", "lockdown on", "lan allowed", "service 192.0.2.10" } << lanMarker
        << true;
    // Opening what a lockdown keeps shut takes what turning it off takes.
    QTest::newRow("a user's arm under lockdown keeps the local network shut")
        << QStringList { "lockdown-on", "arm allow", "reboot", "boot" }
        << QStringList { "tunnel down", "block held", "lockdown on", "service 192.0.2.10" } << plainMarker << false;
    // The marker is gone afterwards, so the word can only have been taken over from the block or
    // the marker before that.
    QTest::newRow("lockdown-off behind an armed tunnel keeps the block's word")
        << QStringList { "lockdown-on allow", "up armed allow", "lockdown-off" }
        << armedTunnel + QStringList { "lan allowed" } << noMarker << true;
}

// Which word the block goes by, verb after verb: the request's, else the
// marker's under lockdown, else the block's own; the marker keeps what the
// block does, for the next boot.
void TestHelperVerbs::localNetwork()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, report);
    QFETCH(QByteArray, marker);
    QFETCH(bool, lanRules);

    Scratch scratch;
    for (const QString &step : steps) {
        if (step == QLatin1String("reboot")) {
            // Shares the reboot of prepare(), which keeps the state folder and so the marker.
            prepare(scratch, { step });
            continue;
        }
        const QStringList words = step.split(u' ');
        const std::string verbName = words.first().toStdString();
        const HelperVerb *verb = findHelperVerb(verbName);
        QVERIFY(verb);
        // Scratch::run() isn't used here because a step may need its own LAN word or caller in the
        // setup.
        TunnelAndBlock::Setup setup = scratch.setup();
        if (words.contains(QStringLiteral("root")))
            setup.invokingUser = 0;
        // No word means blocked, as the parser has it. Verbs that take none leave askedLan unset,
        // so the marker or the block decides.
        if (takesLanArgument(verbName))
            setup.askedLan = words.contains(QStringLiteral("allow")) ? LanSharing::allowed : LanSharing::blocked;
        // The other verbs get an empty pipe, which they read as no input.
        const int descriptor = pipeOf(verb->name == verbUp ? configuration() : QByteArray());
        std::variant<TunnelConfig, int> read = readVerbInput(*verb, descriptor);
        ::close(descriptor);
        QVERIFY(std::holds_alternative<TunnelConfig>(read));
        TunnelAndBlock tunnel(setup);
        int status = -1;
        const QString said = stderrOf([&] {
            status
                = performVerb(*verb, tunnel, { std::get<TunnelConfig>(read), words.contains(QStringLiteral("armed")) });
        });
        QVERIFY2(status == 0, qPrintable(step + QStringLiteral(": ") + said));
    }
    QCOMPARE(scratch.report(), report);
    QFile markerFile(scratch.dir.filePath(QStringLiteral("state/lockdown")));
    // A marker that doesn't exist reads as empty, which is what noMarker expects.
    QCOMPARE(markerFile.open(QIODevice::ReadOnly) ? markerFile.readAll() : QByteArray(), marker);
    // Read from the table as nft lists it. With no table loaded the text lacks the rule, which
    // suits the rows that end without a block.
    const std::string listed
        = scratch.tools.run(scratch.tools.pathOf("nft"), { "-t", "list", "table", "inet", "tarn_killswitch" }).out;
    // This one rule stands for the whole group that lets the local network through.
    QCOMPARE(QString::fromStdString(listed).contains(QStringLiteral("ip ttl 1 accept")), lanRules);
    // The tunnel's own address and DNS server stay in it, whatever the LAN's rules.
    if (lanRules && steps.join(u' ').contains(QStringLiteral("up armed")))
        QVERIFY2(listed.find("ip daddr { 10.64.0.2, 10.64.0.1 } reject") != std::string::npos
                     && listed.find("ip6 daddr { fd00:64::2 } reject") != std::string::npos,
                 listed.c_str());
}

// Starts a core application without a GUI, so the test runs with no display.
QTEST_GUILESS_MAIN(TestHelperVerbs)
#include "tst_helper_verbs.moc"
