/*
 * Drives the real panel window through AT-SPI and checks both what an assistive tool reads and
 * what its actions do. Each test builds a model from a fresh harness, opens a panel on it, then
 * runs an external Python probe as a child process. The probe prints the tree as text, which is
 * parsed into entries, or performs an action, whose effect is then looked for in the model, the
 * clipboard or the recorded wg-quick runs. The order is harness, model, panel, probe, and teardown
 * goes the other way. The probe talks to this same process, so the event loop has to run while it
 * works.
 */
#include "AccessibleDesktop.h"
#include "CardLogic.h"
#include "ExcludedApps.h"
#include "ModelHarness.h"
#include "PanelWindow.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Debian's interpreter, where python3-pyatspi installs.
const QString python = QStringLiteral("/usr/bin/python3");
// Milliseconds allowed for a step the model finishes asynchronously. The QTRY macros poll and go
// on as soon as the condition holds, so the full time is spent only when a step fails.
constexpr int flowTimeout = 15000;

// Roles a user acts on; each must carry a name.
const QStringList controlRoles = {
    QStringLiteral("push button"),   QStringLiteral("check box"), QStringLiteral("radio button"),
    QStringLiteral("toggle button"), QStringLiteral("text"),      QStringLiteral("entry"),
    QStringLiteral("link"),          QStringLiteral("list item"),
};

// One line of the probe's tree: role "name" [states] {actions}.
struct TreeEntry {
    QString role;
    QString name;
    QStringList states;
    QStringList actions;
};

// Gives no value for a row of another shape, which lets the caller tell a broken row from an entry
// with an empty name.
std::optional<TreeEntry> parseEntry(const QString &row)
{
    // The role match is lazy and ends at the first space and quote; the name match is greedy, so
    // quotes inside a name survive. For example, push button "Connect" [focused, enabled] {Press}
    // gives the role push button, the name Connect, two states and one action. Leading spaces are
    // dropped, and with them any nesting they show. The brackets and braces are both optional.
    static const QRegularExpression line(
        QString::fromLatin1(R"re(^\s*(.+?) "(.*)"(?: \[([^\]]*)\])?(?: \{([^}]*)\})?$)re"));
    const auto match = line.match(row);
    if (!match.hasMatch())
        return std::nullopt;
    // An optional group that did not take part is captured as an empty string. Splitting that
    // would give a list holding one empty string, hence the test before the split.
    const auto list
        = [](const QString &text) { return text.isEmpty() ? QStringList() : text.split(QStringLiteral(", ")); };
    return TreeEntry { match.captured(1), match.captured(2), list(match.captured(3)), list(match.captured(4)) };
}

// One unreadable row discards the whole tree, so a test can't pass on half of it. The caller gets
// the same empty list as for no output; the warning holds the offending row.
QList<TreeEntry> parseTree(const QString &text)
{
    QList<TreeEntry> entries;
    for (const QString &row : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto entry = parseEntry(row);
        if (!entry) {
            qWarning().noquote() << "not a tree line:" << row;
            return {};
        }
        entries.append(*entry);
    }
    return entries;
}

// The names the region tiles should carry, in the model's order. signedInTreeNamesEveryControl
// compares the list as it stands, so order matters as well as content.
QStringList regionNames(const TarnAppModel &model)
{
    QStringList names;
    for (const VpnRegion &region : model.regions())
        names.append(CardLogic::regionAccessibleName(region));
    return names;
}

} // namespace

// The panel as a screen reader meets it: its accessible tree over AT-SPI in
// each state, and every action done through AT-SPI's action interface.
class PanelAccessibilityTest : public QObject
{
    Q_OBJECT

public:
    // Keeps a reference, so the desktop must outlive the test object; main declares it first for
    // that reason.
    explicit PanelAccessibilityTest(const AccessibleDesktop &desktop)
        : m_desktop(desktop)
    { }

private Q_SLOTS:
    // Qt Test finds the tests through the meta-object, so they must stay private slots.
    // initTestCase runs once before the others; a skip there skips the tests as well.
    void initTestCase();
    // init and cleanup surround each test function, and each data row of one, so no test inherits
    // a model or panel from the one before.
    void init();
    void cleanup();
    void signedOutTreeNamesEveryControl();
    void dimmedControlRefusesItsAction_data();
    void dimmedControlRefusesItsAction();
    void signInThroughActions();
    void signedInTreeNamesEveryControl();
    void connectThroughActions();
    void devicesOpenThroughActions();
    void appsOutsideTheTunnelThroughActions();
    void depositOpenThroughActions();
    void copyExportsThroughAction();

private:
    // Needs m_model to be set: the window is built on a reference to it.
    void openPanel();
    // Runs the probe while the panel keeps answering; returns its output.
    QString probe(const QStringList &arguments, bool *ok = nullptr);
    // The tree as the probe prints it, also written to the log under a title.
    QList<TreeEntry> tree(const QString &title);
    // True means the probe exited with success, not that the resulting work is over. Callers wait
    // on the model for anything that finishes later.
    bool act(const QString &role, const QString &name, const QString &action);
    bool type(const QString &role, const QString &name, const QString &text);
    void signIn();
    // Scrolls the cards to their foot (or back to their head), as a reader
    // moving through the panel would.
    void scrollToFoot(bool foot = true);

    const AccessibleDesktop &m_desktop;
    // The order of these three matters: the model is started by the harness and the panel refers
    // to the model. Members are destroyed in reverse order of declaration, which matches what
    // cleanup does by hand.
    std::unique_ptr<ModelHarness> m_harness;
    std::unique_ptr<TarnAppModel> m_model;
    std::unique_ptr<PanelWindow> m_panel;
};

namespace {

// Matches role and name exactly, case included, and returns a copy of the first hit. Later entries
// with the same role and name are not looked at.
std::optional<TreeEntry> findEntry(const QList<TreeEntry> &entries, const QString &role, const QString &name)
{
    for (const TreeEntry &entry : entries) {
        if (entry.role == role && entry.name == name)
            return entry;
    }
    return std::nullopt;
}

// Keeps the order of the tree, which the comparison with the model's regions relies on.
QList<TreeEntry> entriesOfRole(const QList<TreeEntry> &entries, const QString &role)
{
    QList<TreeEntry> found;
    for (const TreeEntry &entry : entries) {
        if (entry.role == role)
            found.append(entry);
    }
    return found;
}

// The two-argument form of arg fills both places in one pass, so a percent sign and digit inside a
// role or name is left as it is.
QString describe(const QString &role, const QString &name)
{
    return QStringLiteral("%1 \"%2\"").arg(role, name);
}

} // namespace

// Fails the test unless the tree holds this object, with at least these states.
#define VERIFY_ENTRY(entries, role, name, ...)                                                                         \
    do {                                                                                                               \
        const auto found = findEntry(entries, role, name);                                                             \
        QVERIFY2(found, qPrintable(QStringLiteral("missing: ") + describe(role, name)));                               \
        for (const QString &state : QStringList { __VA_ARGS__ })                                                       \
            QVERIFY2(found->states.contains(state),                                                                    \
                     qPrintable(describe(role, name) + QStringLiteral(" is not ") + state));                           \
    } while (false)

// Skips rather than fails when the machine lacks something the tests need. The desktop comes
// first, then the platform plugin, then the Python module, which costs a process start.
void PanelAccessibilityTest::initTestCase()
{
    if (!m_desktop.missing().isEmpty())
        QSKIP(qPrintable(m_desktop.missing()));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("the panel runs on the offscreen platform here; AT-SPI needs xcb");
    QProcess check;
    // Importing the module is the test itself: the interpreter exits with a non-zero code when the
    // import fails.
    check.start(python, { QStringLiteral("-c"), QStringLiteral("import pyatspi") });
    if (!check.waitForFinished(20000) || check.exitCode() != 0)
        QSKIP("python3-pyatspi is not installed");
}

void PanelAccessibilityTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    QVERIFY(m_harness->sim().isRunning());
    // A known text that no test copies. Without it, a copy test could pass on what an earlier test
    // left on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
}

void PanelAccessibilityTest::cleanup()
{
    // The panel goes first because it refers to the model, and the harness last because the model
    // was started from it. Resetting a null pointer does nothing, so this also holds after a test
    // that stopped early.
    m_panel.reset();
    m_model.reset();
    m_harness.reset();
}

void PanelAccessibilityTest::openPanel()
{
    m_panel = std::make_unique<PanelWindow>(*m_model, PanelWindow::Style::Window);
    m_panel->showNextTo({});
    // The probe should meet a window that is really on screen, so nothing is asked of it before
    // the window system has exposed the panel.
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
}

// Returns whatever was printed even when the probe failed, so success has to be read from ok. The
// error output goes to the log on failure.
QString PanelAccessibilityTest::probe(const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(python, QStringList { QStringLiteral(TARN_ATSPI_PROBE) } + arguments);
    // The panel answers the probe's calls from this event loop, so it must
    // keep turning while the probe waits for them.
    QDeadlineTimer deadline(30000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Still running here means the deadline passed. A killed process reports a crash exit, so the
    // check below counts it as failed; the short wait lets QProcess collect that status.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const bool succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!succeeded)
        qWarning().noquote() << "probe" << arguments << "failed:" << process.readAllStandardError();
    if (ok)
        *ok = succeeded;
    return output;
}

// An empty list stands for a failed probe or an unreadable row. Tests that loop over the entries
// check for it first, since a loop over nothing would pass.
QList<TreeEntry> PanelAccessibilityTest::tree(const QString &title)
{
    bool ok = false;
    // The probe is told which application to read by this program's own name. main sets none, so
    // Qt falls back to the name of the executable.
    const QString text = probe({ QStringLiteral("tree"), QCoreApplication::applicationName() }, &ok);
    qInfo().noquote() << title + QStringLiteral(":\n") + text;
    if (!ok)
        return {};
    const QList<TreeEntry> entries = parseTree(text);
    // A nameless control is only logged here, because most callers are testing something else. The
    // two tests about names turn it into a failure.
    for (const TreeEntry &entry : entries) {
        if (controlRoles.contains(entry.role) && entry.name.trimmed().isEmpty())
            qWarning().noquote() << "nameless" << entry.role;
    }
    return entries;
}

bool PanelAccessibilityTest::act(const QString &role, const QString &name, const QString &action)
{
    bool ok = false;
    probe({ QStringLiteral("act"), QCoreApplication::applicationName(), role, name, action }, &ok);
    return ok;
}

bool PanelAccessibilityTest::type(const QString &role, const QString &name, const QString &text)
{
    bool ok = false;
    probe({ QStringLiteral("type"), QCoreApplication::applicationName(), role, name, text }, &ok);
    return ok;
}

// Brings a test to a settled, signed-in panel. The account is stored before the model starts, so
// the model begins signed in and the sign-in form is not used.
void PanelAccessibilityTest::signIn()
{
    m_harness->storeSignedInAccount();
    m_model = m_harness->startModel();
    QVERIFY(m_model->isSignedIn());
    // Waits for the first load before opening the panel, so the first tree shows regions and
    // balance rather than a loading state.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isLoading(), flowTimeout);
    // connectThroughActions picks the region at index 1, so there must be at least two.
    QVERIFY(m_model->regions().size() >= 2);
    openPanel();
}

// Works from the content height at the moment of the call. When something opens and makes the
// cards taller, the foot moves and this has to be called again.
void PanelAccessibilityTest::scrollToFoot(bool foot)
{
    QQuickItem *scroller = m_panel->rootObject()->findChild<QQuickItem *>(QStringLiteral("cardScroller"));
    QVERIFY(scroller);
    // The furthest scroll position is content height less visible height: 900 in a view of 600
    // gives 300. Content of 400 in the same view would give -200, which the lower bound turns into
    // 0.
    const qreal end = std::max(0.0, scroller->property("contentHeight").toReal() - scroller->height());
    scroller->setProperty("contentY", foot ? end : 0.0);
}

void PanelAccessibilityTest::signedOutTreeNamesEveryControl()
{
    // No account was stored in this harness, so the model starts signed out.
    m_model = m_harness->startModel();
    openPanel();
    const auto entries = tree(QStringLiteral("signed out"));
    QVERIFY(!entries.isEmpty());
    for (const TreeEntry &entry : entries) {
        if (controlRoles.contains(entry.role))
            QVERIFY2(!entry.name.trimmed().isEmpty(), qPrintable(QStringLiteral("nameless ") + entry.role));
    }
    // Besides being present, the field must hold the keyboard focus, so a user can type the number
    // as soon as the panel opens.
    VERIFY_ENTRY(entries, QStringLiteral("text"), QStringLiteral("Account number"), QStringLiteral("focused"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Sign in"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Generate number"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Quit TARN"));
    VERIFY_ENTRY(entries, QStringLiteral("label"), QStringLiteral("Status: Standby"));
}

void PanelAccessibilityTest::dimmedControlRefusesItsAction_data()
{
    // Each row runs the test function afresh, with its own init and cleanup, and the name is that
    // of the button to press.
    QTest::addColumn<QString>("name");
    QTest::newRow("connect while signed out") << QStringLiteral("Connect");
    QTest::newRow("sign in without a number") << QStringLiteral("Sign in");
}

void PanelAccessibilityTest::dimmedControlRefusesItsAction()
{
    QFETCH(QString, name);
    m_model = m_harness->startModel();
    openPanel();
    const auto entry
        = findEntry(tree(QStringLiteral("signed out, nothing typed")), QStringLiteral("push button"), name);
    QVERIFY(entry);
    // Applies to the next check alone and lets the test go on after it. If that check ever passes,
    // Qt Test reports an unexpected pass as a failure, and this line then has to go.
    QEXPECT_FAIL("", "Qt 6.4 reports every Qt Quick item as enabled over AT-SPI", Continue);
    QVERIFY(entry->states.contains(QStringLiteral("disabled")));

    // The action is answered after the click handler ran, so anything it
    // started would already show.
    QVERIFY(act(QStringLiteral("push button"), name, QStringLiteral("Press")));
    // Nothing is expected to happen, so there is no event to wait for and these are plain checks.
    // Between them they cover both rows: no error and no sign-in request for one, no tunnel change
    // and no wg-quick run for the other.
    QVERIFY(!m_model->property("errorMessage").isValid());
    QVERIFY(!m_model->isSubmittingAuth());
    QVERIFY(!m_model->wireGuard()->state().isTransitioning());
    QVERIFY(m_harness->wgQuick().runs().isEmpty());
}

void PanelAccessibilityTest::signInThroughActions()
{
    // The account exists on the simulated server but is not stored for the client, so the model
    // starts signed out and the number has to be typed.
    const QString number = m_harness->sim().createAccount().value(QLatin1String("account_number")).toString();
    m_model = m_harness->startModel();
    QVERIFY(!m_model->isSignedIn());
    openPanel();

    // Typing comes first: with an empty field the Sign in button is dimmed and its press does
    // nothing.
    QVERIFY(type(QStringLiteral("text"), QStringLiteral("Account number"), number));
    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Sign in"), QStringLiteral("Press")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->isSignedIn(), flowTimeout);
    // Being signed in and having loaded are separate moments. The tree is read after both, so it
    // isn't caught halfway between the two views.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isLoading(), flowTimeout);
    const auto entries = tree(QStringLiteral("after signing in"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Sign out"));
    QVERIFY(!findEntry(entries, QStringLiteral("push button"), QStringLiteral("Sign in")));
}

void PanelAccessibilityTest::signedInTreeNamesEveryControl()
{
    signIn();
    const auto entries = tree(QStringLiteral("signed in"));
    QVERIFY(!entries.isEmpty());
    for (const TreeEntry &entry : entries) {
        if (controlRoles.contains(entry.role))
            QVERIFY2(!entry.name.trimmed().isEmpty(), qPrintable(QStringLiteral("nameless ") + entry.role));
    }
    VERIFY_ENTRY(entries, QStringLiteral("label"), QStringLiteral("Status: Standby"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Connect"), QStringLiteral("focused"));
    VERIFY_ENTRY(entries, QStringLiteral("check box"), QStringLiteral("Kill switch"));
    VERIFY_ENTRY(entries, QStringLiteral("check box"), QStringLiteral("Lockdown"));
    VERIFY_ENTRY(entries, QStringLiteral("check box"), QStringLiteral("Allow local network"));
    // The cards below the switches, once scrolled into view.
    scrollToFoot();
    // A second tree is read because scrolling changes what is in view. The first one, taken at the
    // head, still serves the checks on Refresh, Sign out and Quit TARN below.
    const auto foot = tree(QStringLiteral("signed in, scrolled to the foot"));
    VERIFY_ENTRY(foot, QStringLiteral("label"), CardLogic::balanceText(m_model->balanceUsd()));
    VERIFY_ENTRY(foot, QStringLiteral("push button"), QStringLiteral("Deposit"));
    VERIFY_ENTRY(foot, QStringLiteral("push button"), QStringLiteral("Copy exports"));
    VERIFY_ENTRY(foot, QStringLiteral("link"), QStringLiteral("API keys"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Refresh"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Sign out"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Quit TARN"));

    // The regions are one choice: a radio button each, the picked one checked.
    const auto tiles = entriesOfRole(entries, QStringLiteral("radio button"));
    QStringList names;
    QStringList checked;
    for (const TreeEntry &tile : tiles) {
        names.append(tile.name);
        if (tile.states.contains(QStringLiteral("checked")))
            checked.append(tile.name);
    }
    // Compares whole lists, so a missing, extra, doubled or misplaced tile fails. The next line
    // likewise demands exactly one checked tile, the model's selected region.
    QCOMPARE(names, regionNames(*m_model));
    QCOMPARE(checked, QStringList { CardLogic::regionAccessibleName(m_model->selectedRegion()) });
}

void PanelAccessibilityTest::connectThroughActions()
{
    signIn();
    const QStringList regions = regionNames(*m_model);
    const QString second = m_model->regions().at(1).id;
    // The region to pick must not be the selected one already, or the wait after the press would
    // succeed without the press having done anything.
    QVERIFY(m_model->selectedRegionId() != second);

    QVERIFY(act(QStringLiteral("radio button"), regions.at(1), QStringLiteral("Press")));
    QTRY_COMPARE_WITH_TIMEOUT(m_model->selectedRegionId(), second, flowTimeout);
    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Connect"), QStringLiteral("Press")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->wireGuard()->state().isConnected(), flowTimeout);
    // Checks that the tunnel went to the chosen region, not merely that some tunnel is up.
    QCOMPARE(m_model->wireGuard()->state().regionId(), second);
    QVERIFY(m_harness->wgQuick().runs().last().startsWith(QStringLiteral("up ")));

    const auto entries = tree(QStringLiteral("connected"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Disconnect"));
    VERIFY_ENTRY(entries, QStringLiteral("radio button"), regions.at(1), QStringLiteral("checked"));
    QVERIFY(!findEntry(entries, QStringLiteral("label"), QStringLiteral("Status: Standby")));

    // The check box offers two actions. Toggle turns the kill switch on here and Press turns it
    // off further down, so both ways of working it are covered.
    QVERIFY(act(QStringLiteral("check box"), QStringLiteral("Kill switch"), QStringLiteral("Toggle")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->wireGuard()->killSwitchEnabled(), flowTimeout);
    // The macro evaluates its first argument once, so passing the call straight in runs a single
    // probe.
    VERIFY_ENTRY(tree(QStringLiteral("kill switch on")), QStringLiteral("check box"), QStringLiteral("Kill switch"),
                 QStringLiteral("checked"));
    // With the block held, allowing the local network loads it again at once.
    QVERIFY(act(QStringLiteral("check box"), QStringLiteral("Allow local network"), QStringLiteral("Toggle")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->wireGuard()->lanSharingActive(), flowTimeout);
    VERIFY_ENTRY(tree(QStringLiteral("local network allowed")), QStringLiteral("check box"),
                 QStringLiteral("Allow local network"), QStringLiteral("checked"));
    // The stored setting and its effect are checked apart. The effect, lanSharingActive, depends
    // on the kill switch's block, and is expected to end when the kill switch goes off below.
    QVERIFY(m_model->allowLocalNetwork());
    QVERIFY(act(QStringLiteral("check box"), QStringLiteral("Kill switch"), QStringLiteral("Press")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->wireGuard()->killSwitchEnabled(), flowTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->wireGuard()->lanSharingActive(), flowTimeout);

    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Disconnect"), QStringLiteral("Press")));
    // Both conditions are needed: a tunnel on its way down may no longer count as connected while
    // work is still going on, and the recorded run is read right after this.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_model->wireGuard()->state().isConnected() && !m_model->wireGuard()->state().isTransitioning(), flowTimeout);
    QVERIFY(m_harness->wgQuick().runs().last().startsWith(QStringLiteral("down ")));
}

void PanelAccessibilityTest::devicesOpenThroughActions()
{
    const QJsonObject account = m_harness->storeSignedInAccount();
    const QString session = account.value(QLatin1String("session_token")).toString();
    // Registered before the model starts, so the device is already there for the model's first
    // load.
    QVERIFY(!m_harness->registerDeviceElsewhere(session, QStringLiteral("jp")).isEmpty());
    m_model = m_harness->startModel();
    QTRY_VERIFY_WITH_TIMEOUT(m_model->devices().size() == 1, flowTimeout);
    openPanel();
    const VpnDevice device = m_model->devices().first();
    // The drawer's button is found by its full text, which is built from the count of devices and
    // the limit, so the count of 1 must match the wait above.
    const QString header = CardLogic::devicesHeader(1, int(m_model->maxDevices()));

    // The drawer sits below the settings, once scrolled into view.
    scrollToFoot();
    QVERIFY(act(QStringLiteral("push button"), header, QStringLiteral("Press")));
    const auto entries = tree(QStringLiteral("devices open"));
    // A list item reads as one phrase: the label, a comma, then the region and address line. The
    // expected name is put together from the same helper the cards' logic provides.
    const QString row
        = device.label + QStringLiteral(", ") + CardLogic::deviceDetailLine(device.regionId, device.ipv4Cidr);
    VERIFY_ENTRY(entries, QStringLiteral("list item"), row);
    const QString revoke = QStringLiteral("Revoke device ") + device.label;
    VERIFY_ENTRY(entries, QStringLiteral("push button"), revoke);

    QVERIFY(act(QStringLiteral("push button"), revoke, QStringLiteral("Press")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->devices().isEmpty(), flowTimeout);
}

// The installed applications come from the user's data folder here: one
// entry, offered by its name once the list is opened.
void PanelAccessibilityTest::appsOutsideTheTunnelThroughActions()
{
    QTemporaryDir data;
    QDir().mkpath(data.path() + QStringLiteral("/applications"));
    QFile entry(data.path() + QStringLiteral("/applications/game.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Game\nExec=game\n");
    // Closing flushes the entry to disk, so it is complete before the applications are looked for.
    entry.close();
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    // Both variables point at the temporary folder, which keeps the machine's own applications out
    // of the list. They are set before signIn because that is where the model starts.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.path()));
    // Runs on each way out of the function, the early return and failed checks included, so later
    // tests don't look in this folder.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", before);
        qunsetenv("XDG_DATA_DIRS");
    });
    signIn();
    scrollToFoot();
    const QString launch = QStringLiteral("Launch an app outside the tunnel…");
    VERIFY_ENTRY(tree(QStringLiteral("apps outside the tunnel")), QStringLiteral("push button"), launch);
    // The folder is named by both variables, yet the entry must be counted once.
    QCOMPARE(m_model->excludedApps()->applications().size(), 1);
    // Where the machine cannot take programs out (no cgroup v2), the line
    // that says so is read out and the button opens nothing.
    const QString unavailable = m_model->excludedApps()->unavailableText();
    QVERIFY(act(QStringLiteral("push button"), launch, QStringLiteral("Press")));
    // The opened list can make the cards taller, so the earlier scroll position may no longer be
    // the foot.
    scrollToFoot();
    const auto entries = tree(QStringLiteral("apps outside the tunnel, after Launch"));
    if (!unavailable.isEmpty()) {
        VERIFY_ENTRY(entries, QStringLiteral("label"), unavailable);
        QVERIFY(!findEntry(entries, QStringLiteral("push button"), QStringLiteral("Launch Game outside the tunnel")));
        return;
    }
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Launch Game outside the tunnel"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Close the list"));
}

void PanelAccessibilityTest::depositOpenThroughActions()
{
    signIn();
    // The balance card sits below the switches.
    scrollToFoot();
    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Deposit"), QStringLiteral("Press")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->showDepositSheet(), flowTimeout);
    // The sheet shows before its address has arrived, so the image and address are looked for
    // after loading ends.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isLoadingDeposit(), flowTimeout);
    // The sheet opens at the foot of the cards: scrolled to, as a reader would.
    QQuickItem *scroller = m_panel->rootObject()->findChild<QQuickItem *>(QStringLiteral("cardScroller"));
    QVERIFY(scroller);
    // The layout grows some time after the model changes. Waiting for content taller than the view
    // also makes the subtraction below positive, so it needs no lower bound.
    QTRY_VERIFY(scroller->property("contentHeight").toReal() > scroller->height());
    scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
    const auto entries = tree(QStringLiteral("deposit open"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Hide QR"));
    VERIFY_ENTRY(entries, QStringLiteral("image"), QStringLiteral("QR code of the deposit address"));
    VERIFY_ENTRY(entries, QStringLiteral("push button"), QStringLiteral("Copy address"));
    // The deposit may be absent, so it is checked before its address is read.
    QVERIFY(m_model->usdcDeposit());
    VERIFY_ENTRY(entries, QStringLiteral("label"), m_model->usdcDeposit()->address);

    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Copy address"), QStringLiteral("Press")));
    // The clipboard held other text since init, so a match here shows that the button did the
    // copying.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), m_model->usdcDeposit()->address);
    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Hide QR"), QStringLiteral("Press")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->showDepositSheet(), flowTimeout);
}

void PanelAccessibilityTest::copyExportsThroughAction()
{
    signIn();
    scrollToFoot();
    QVERIFY(act(QStringLiteral("push button"), QStringLiteral("Copy exports"), QStringLiteral("Press")));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), m_model->shellExports());
    // The confirmation is looked for at the head of the cards, while the button that causes it
    // sits at the foot.
    scrollToFoot(false);
    // The confirmation is an alert, which a screen reader says when it shows.
    VERIFY_ENTRY(tree(QStringLiteral("exports copied")), QStringLiteral("alert"),
                 QStringLiteral("Shell exports copied."));
}

int main(int argc, char **argv)
{
    // The X server and the accessibility bus come before the application.
    AccessibleDesktop desktop;
    // Drawn in software: Xvfb has no GL driver worth loading.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Like the variable above, it is set before the application object exists, so that Qt finds it
    // when the platform and the scene graph start.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // Declared last and so destroyed first, while the application and the desktop it refers to are
    // still there.
    PanelAccessibilityTest test(desktop);
    // Returns the number of failed tests, which becomes the exit code: 0 means none failed. The
    // command line can name single test functions to run.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panel_accessibility.moc"
