#include "CardHost.h"
#include "ModelHarness.h"
#include "PanelPlacement.h"
#include "PanelRules.h"
#include "PanelWindow.h"
#include "RenderCheck.h"
#include "SingleInstance.h"
#include "StatusNotifierItem.h"
#include "TarnAppModel.h"
#include "TarnPalette.h"
#include "TrayIconPresenter.h"
#include "TrayMenu.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;
using namespace TarnPalette;

namespace {

// In milliseconds, the limit for waits that depend on the simulator or on the model's startup. The
// QTRY macros return as soon as their condition holds, so a generous value costs time only when a
// test fails.
constexpr int flowTimeout = 15000;

// The card column's entries that are on show, top to bottom.
QStringList cardOrder(CardHost &host)
{
    // Only the names listed here can appear in the result, so a new card has to be added for the
    // order checks to notice it. The order of this list does not matter, because the result is
    // sorted by position.
    static const QStringList cards = { QStringLiteral("newAccountTokenCard"), QStringLiteral("anonymousAuthCard"),
                                       QStringLiteral("vpnControlCard"), QStringLiteral("balanceAndDepositCard"),
                                       QStringLiteral("summitApiDevBar") };
    // The image is dropped. The grab is made so that visibility and positions are read from a
    // layout that has been drawn, not from one still waiting to be updated.
    host.grab();
    // The scene y comes first in the pair, so the default pair comparison sorts top to bottom and
    // falls back to the name only when two cards share the same y.
    QList<std::pair<qreal, QString>> shown;
    for (const QString &name : cards) {
        if (host.isShown(name))
            shown.append({ host.item(name)->mapToScene(QPointF(0, 0)).y(), name });
    }
    std::sort(shown.begin(), shown.end());
    QStringList names;
    for (const auto &entry : shown)
        names.append(entry.second);
    return names;
}

// Reads the QML text property by name. The item must exist, as it is used at once; an item without
// such a property gives an empty string.
QString text(CardHost &host, const QString &objectName)
{
    return host.item(objectName)->property("text").toString();
}

// A point well inside an item's fill, clear of its border and content.
QColor fillOf(CardHost &host, const QString &objectName)
{
    // Samples 3 px in from the left edge at half height; for a button 28 high that is the point
    // (3, 14).
    return host.pixel(objectName, QPointF(3, host.item(objectName)->height() / 2));
}

} // namespace

// Qt Test runs the private slots in order of declaration, with init() and cleanup() around each
// function and around each row of a table. A slot ending in _data is not a test itself: it
// supplies the rows for the slot of the same name without the suffix.
class PanelShellTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void signedOut();
    void signedIn();
    void newAccountNumberOnShow();
    void pillFollowsTheTunnel();
    void errorWinsOverNotice();
    void refreshAndSignOutReachTheModel();
    void quitAsksTheApplicationToEnd();
    void cardColumnIsCappedAndScrolls();

    void subtitleRule_data();
    void subtitleRule();
    void bannerChoice_data();
    void bannerChoice();
    void placement_data();
    void placement();
    void placementAtClick_data();
    void placementAtClick();
    void trayClickIsAtAScreenEdge_data();
    void trayClickIsAtAScreenEdge();
    void footerStaysClearOfTheCardsInAHeldWindow_data();
    void footerStaysClearOfTheCardsInAHeldWindow();
    void closedPopupIsNoLongerTheActiveWindow();
    void panelOpensAtItsFinalSize_data();
    void panelOpensAtItsFinalSize();
    void secondStartShowsTheFirst();
    void trayIconFollowsTheLiveStatusMonitor();

private:
    // The caller owns the model and should keep it as a local of the test, so that it is gone
    // before cleanup() destroys the harness it runs against.
    std::unique_ptr<TarnAppModel> startModel(bool signedIn);
    // The host works on the model passed in, so the model has to be declared before the host in a
    // test; locals are destroyed in reverse order.
    std::unique_ptr<CardHost> showPanel(TarnAppModel &model);

    // Replaced for every test function and table row, so stored accounts, recorded requests and
    // wg-quick runs do not leak from one to the next.
    std::unique_ptr<ModelHarness> m_harness;
};

// A skip here skips the test function as well. Without a running simulator, even the tests of the
// plain rules are therefore reported as skipped and not as failed.
void PanelShellTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    if (!m_harness->sim().isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
}

// Runs after a failed test too. A failing QVERIFY returns from the test function, so the model and
// host held as locals are already destroyed when the harness goes.
void PanelShellTest::cleanup()
{
    m_harness.reset();
}

// The account has to be stored before the model starts, because the model takes up its signed-in
// state while starting.
std::unique_ptr<TarnAppModel> PanelShellTest::startModel(bool signedIn)
{
    if (signedIn)
        m_harness->storeSignedInAccount();
    return m_harness->startModel();
}

// Load errors are only printed here. The host is returned either way, and each caller checks
// isReady() before touching items, since QVERIFY can leave only the function it stands in.
std::unique_ptr<CardHost> PanelShellTest::showPanel(TarnAppModel &model)
{
    auto host = CardHost::panel(&model, model.wireGuard());
    if (!host->isReady())
        qWarning() << host->errors();
    return host;
}

void PanelShellTest::signedOut()
{
    auto model = startModel(false);
    QVERIFY(!model->isSignedIn());
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    rendercheck::save(host->grab(), QStringLiteral("panel-signed-out"));

    QCOMPARE(host->root()->width(), 360.0);
    QCOMPARE(text(*host, QStringLiteral("headerTitle")), QStringLiteral("TARN"));
    QCOMPARE(text(*host, QStringLiteral("headerSubtitle")), QStringLiteral("WireGuard VPN · Summit API"));
    QCOMPARE(text(*host, QStringLiteral("statusPillLabel")), QStringLiteral("Standby"));
    QVERIFY(!host->isShown(QStringLiteral("statusBanner")));
    QCOMPARE(cardOrder(*host),
             QStringList({ QStringLiteral("anonymousAuthCard"), QStringLiteral("vpnControlCard"),
                           QStringLiteral("summitApiDevBar") }));

    // Only Quit, at the right edge; the background runs to the window's edges.
    QVERIFY(!host->isShown(QStringLiteral("refreshButton")));
    QVERIFY(!host->isShown(QStringLiteral("signOutButton")));
    QQuickItem *quit = host->item(QStringLiteral("quitButton"));
    QVERIFY(host->isShown(QStringLiteral("quitButton")));
    // Mapping the point at the button's own width gives its right edge in the window: 360 less a
    // margin of 12 is 348.
    QCOMPARE(quit->mapToScene(QPointF(quit->width(), 0)).x(), 360.0 - 12);
    QVERIFY(colourNear(host->pixel(host->root(), QPointF(1, 1)), roomDeep(), 0));
    QVERIFY(colourNear(fillOf(*host, QStringLiteral("quitButton")), panelAlt()));
}

void PanelShellTest::signedIn()
{
    auto model = startModel(true);
    QVERIFY(model->isSignedIn());
    // Checked first because the hint is dereferenced below to compare it with the subtitle.
    QVERIFY(model->tokenHint().has_value());
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    rendercheck::save(host->grab(), QStringLiteral("panel-signed-in"));

    QQuickItem *subtitle = host->item(QStringLiteral("headerSubtitle"));
    QCOMPARE(subtitle->property("text").toString(), *model->tokenHint());
    // The expected family is asked of the system, since the fixed-width font differs between
    // machines.
    QCOMPARE(subtitle->property("font").value<QFont>().family(),
             QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    QCOMPARE(cardOrder(*host),
             QStringList({ QStringLiteral("vpnControlCard"), QStringLiteral("balanceAndDepositCard"),
                           QStringLiteral("summitApiDevBar") }));
    QVERIFY(host->isShown(QStringLiteral("refreshButton")));
    QVERIFY(host->isShown(QStringLiteral("signOutButton")));
    QVERIFY(host->isShown(QStringLiteral("quitButton")));
    QVERIFY(colourNear(fillOf(*host, QStringLiteral("refreshButton")), panel()));
    QVERIFY(colourNear(fillOf(*host, QStringLiteral("signOutButton")), panel()));
    const QQuickItem *refresh = host->item(QStringLiteral("refreshButton"));
    const QQuickItem *signOut = host->item(QStringLiteral("signOutButton"));
    // The left margin of 12 mirrors the one the Quit button keeps at the right edge.
    QCOMPARE(refresh->mapToScene(QPointF(0, 0)).x(), 12.0);
    QVERIFY(refresh->x() < signOut->x());
    QCOMPARE(refresh->height(), 28.0);
}

void PanelShellTest::newAccountNumberOnShow()
{
    auto model = startModel(false);
    // waitFor keeps the event loop turning until the coroutine ends, so the account exists before
    // the panel is built. The sign-in card is then gone, and the new number's card stands above
    // the controls.
    QCoro::waitFor(model->createAnonymousAccount());
    QVERIFY(model->newlyGeneratedToken().has_value());
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    rendercheck::save(host->grab(), QStringLiteral("panel-new-account"));
    QCOMPARE(cardOrder(*host),
             QStringList({ QStringLiteral("newAccountTokenCard"), QStringLiteral("vpnControlCard"),
                           QStringLiteral("balanceAndDepositCard"), QStringLiteral("summitApiDevBar") }));
}

// Records how the pill looks in every state the tunnel passes through, and compares the records
// with the expected looks only at the end. This is what catches Connecting and Disconnecting,
// which are over by the time toggleConnection() finishes.
void PanelShellTest::pillFollowsTheTunnel()
{
    auto model = startModel(true);
    auto host = showPanel(*model);
    QVERIFY(host->isReady());

    struct Seen {
        QString label;
        QColor labelColour;
        QColor fill;
        QColor dot;
        QColor edge;
    };
    // Keyed by state, so a state reached more than once keeps its latest look. Disconnected, for
    // example, is checked as it appears after the tunnel has been closed.
    std::map<TunnelState::Kind, Seen> seen;
    // Called directly from the state signal, so the grab happens while the controller is still in
    // the state being recorded. The label and colours are read after the grab, once the panel has
    // caught up.
    auto look = [&] {
        const TunnelState state = model->wireGuard()->state();
        QQuickItem *pill = host->item(QStringLiteral("statusPill"));
        QQuickItem *dot = host->item(QStringLiteral("statusPillDot"));
        const QImage image = host->grab();
        const QString name
            = QString::fromLatin1(QMetaEnum::fromType<TunnelState::Kind>().valueToKey(int(state.kind())));
        rendercheck::save(image, QStringLiteral("panel-tunnel-%1").arg(name.toLower()));
        Seen &entry = seen[state.kind()];
        entry.label = text(*host, QStringLiteral("statusPillLabel"));
        entry.labelColour = host->item(QStringLiteral("statusPillLabel"))->property("color").value<QColor>();
        // This point lies near the right end, where the rounded cap begins, and 3 px below the top
        // edge, clear of the label and the dot. A pill 100 wide and 24 high would be sampled at
        // (88, 3).
        entry.fill = rendercheck::pixelAt(image, pill->mapToScene(QPointF(pill->width() - pill->height() / 2, 3)));
        entry.dot = rendercheck::pixelAt(image, rendercheck::centreInWindow(dot));
        // Half a pixel down is the middle of the topmost pixel row, which is where the border is
        // drawn.
        entry.edge = rendercheck::pixelAt(image, pill->mapToScene(QPointF(pill->width() / 2, 0.5)));
    };
    // The state at the start sends no change signal, so it is recorded by hand.
    look();
    connect(model->wireGuard(), &WireGuardController::stateChanged, this, look);

    // Up and down through the real controller and a stand-in wg-quick, then a failing up.
    QCoro::waitFor(model->toggleConnection());
    QVERIFY(model->wireGuard()->state().isConnected());
    QCoro::waitFor(model->toggleConnection());
    // With the tunnel down again, the next toggle is another attempt to connect, which is what the
    // failing up verb needs.
    QCOMPARE(model->wireGuard()->state().kind(), TunnelState::Kind::Disconnected);
    m_harness->wgQuick().failVerb(QStringLiteral("up"),
                                  QStringLiteral("Unable to access interface: Protocol not supported"));
    QCoro::waitFor(model->toggleConnection());
    QCOMPARE(model->wireGuard()->state().kind(), TunnelState::Kind::Error);
    // Drops every connection from the controller to this object. The recorder refers to locals of
    // this function, and a later state change must not overwrite what was recorded.
    disconnect(model->wireGuard(), nullptr, this, nullptr);

    struct Expected {
        const char *label;
        QColor labelColour;
        QColor fill;
        QColor dot;
        QColor border;
    };
    // Error is expected to look exactly like Disconnected: the pill shows Standby and has no error
    // look of its own.
    const std::map<TunnelState::Kind, Expected> expected = {
        { TunnelState::Kind::Connected,
          { "Encrypted", positive(), positiveWash(), positive(), tint(positive(), 0.45) } },
        { TunnelState::Kind::Connecting, { "Connecting", inkSecondary(), panel(), warn(), tint(warn(), 0.45) } },
        { TunnelState::Kind::Disconnecting, { "Closing", inkSecondary(), panel(), warn(), tint(warn(), 0.45) } },
        { TunnelState::Kind::Disconnected, { "Standby", inkSecondary(), panel(), accent(), hairlineStrong() } },
        { TunnelState::Kind::Error, { "Standby", inkSecondary(), panel(), accent(), hairlineStrong() } },
    };
    for (const auto &[kind, want] : expected) {
        const QString name = QString::fromLatin1(QMetaEnum::fromType<TunnelState::Kind>().valueToKey(int(kind)));
        // Names the state that was missed. Without this check, at() below would throw for a state
        // that was never recorded.
        QVERIFY2(seen.count(kind), qPrintable(name + QStringLiteral(" never shown")));
        const Seen &got = seen.at(kind);
        QCOMPARE(got.label, QString::fromLatin1(want.label));
        QCOMPARE(got.labelColour, want.labelColour);
        QVERIFY2(colourNear(got.fill, want.fill), qPrintable(name + rendercheck::describe(got.fill)));
        QVERIFY2(colourNear(got.dot, want.dot), qPrintable(name + rendercheck::describe(got.dot)));
        // The border is stroked over the pill's own fill.
        const QColor border = blended(want.border, want.border.alphaF(), want.fill);
        // With a border alpha of 0.45, the expected edge is 45 parts border colour to 55 parts
        // pill fill. A tolerance of 6 is allowed for this blended pixel.
        QVERIFY2(colourNear(got.edge, border, 6), qPrintable(name + rendercheck::describe(got.edge)));
    }
}

void PanelShellTest::errorWinsOverNotice()
{
    auto model = startModel(false);
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    // A sign-in the service refuses gives an error; a copy gives a notice.
    QCoro::waitFor(model->signIn(QStringLiteral("0000-0000-0000-0000")));
    QVERIFY(model->errorMessage().has_value());
    // The notice must not clear the error. Both have to be set at the same time for the choice of
    // banner to mean anything.
    model->showToast(QStringLiteral("Account number copied."));
    QVERIFY(model->errorMessage().has_value());
    rendercheck::save(host->grab(), QStringLiteral("panel-error-and-notice"));

    QVERIFY(host->isShown(QStringLiteral("statusBanner")));
    QCOMPARE(text(*host, QStringLiteral("bannerMessage")), *model->errorMessage());
    QCOMPARE(host->item(QStringLiteral("bannerSymbol"))->property("name").toString(),
             QStringLiteral("exclamationmark.triangle.fill"));
    QVERIFY(colourNear(fillOf(*host, QStringLiteral("statusBanner")), blended(negative(), 0.12, roomDeep())));
    QCOMPARE(cardOrder(*host).first(), QStringLiteral("anonymousAuthCard"));
    // The card's position is mapped into cardColumn to make it comparable with the banner's own y,
    // which is relative to the banner's parent. The comparison holds as long as the banner sits
    // directly in that column.
    QVERIFY(host->item(QStringLiteral("statusBanner"))->y()
            < host->item(QStringLiteral("anonymousAuthCard"))
                  ->mapToItem(host->item(QStringLiteral("cardColumn")), QPointF(0, 0))
                  .y());

    // Closing the error reveals the notice in its place.
    host->click(QStringLiteral("bannerCloseButton"));
    // One click on the close button clears only the message on show. The notice waiting behind the
    // error has to survive it, and needs a second click further down.
    QVERIFY(!model->errorMessage().has_value());
    QCOMPARE(model->toastMessage(), std::optional<QString>(QStringLiteral("Account number copied.")));
    rendercheck::save(host->grab(), QStringLiteral("panel-notice"));
    QVERIFY(host->isShown(QStringLiteral("statusBanner")));
    QCOMPARE(text(*host, QStringLiteral("bannerMessage")), QStringLiteral("Account number copied."));
    QCOMPARE(host->item(QStringLiteral("bannerSymbol"))->property("name").toString(),
             QStringLiteral("checkmark.circle.fill"));
    QVERIFY(colourNear(fillOf(*host, QStringLiteral("statusBanner")), positiveWash()));

    host->click(QStringLiteral("bannerCloseButton"));
    QVERIFY(!model->toastMessage().has_value());
    // Draws once more so that the hidden banner is reflected in the layout before it is asked for.
    host->grab();
    QVERIFY(!host->isShown(QStringLiteral("statusBanner")));
}

void PanelShellTest::refreshAndSignOutReachTheModel()
{
    auto model = startModel(true);
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    // Takes away the requests made during startup, so that the overview request found below can
    // only have come from the click.
    m_harness->takeRequests();

    // Let the refresh run to its end before asking the simulator what it saw.
    QSignalSpy loading(model.get(), &TarnAppModel::isLoadingChanged);
    host->click(QStringLiteral("refreshButton"));
    // Two changes mean loading went on and then off again. Waiting for the first alone would look
    // at the requests while the refresh was still running.
    QTRY_COMPARE_WITH_TIMEOUT(loading.count(), 2, flowTimeout);
    QVERIFY(m_harness->takeRequests().contains(QStringLiteral("GET /api/vpn/overview")));

    host->click(QStringLiteral("signOutButton"));
    // Signing out finishes some time after the click, so the state is polled and the buttons are
    // checked only once the model has changed.
    QTRY_VERIFY_WITH_TIMEOUT(!model->isSignedIn(), flowTimeout);
    host->grab();
    QVERIFY(!host->isShown(QStringLiteral("refreshButton")));
    QVERIFY(!host->isShown(QStringLiteral("signOutButton")));
    QCOMPARE(text(*host, QStringLiteral("headerSubtitle")), QStringLiteral("WireGuard VPN · Summit API"));
}

void PanelShellTest::quitAsksTheApplicationToEnd()
{
    auto model = startModel(false);
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    // Qt.quit() called from QML comes out as a signal of the engine, so the request can be counted
    // here without ending the test run.
    QSignalSpy quit(qmlEngine(host->root()), &QQmlEngine::quit);
    host->click(QStringLiteral("quitButton"));
    QCOMPARE(quit.count(), 1);
    // The tunnel is left as it is: nothing was run.
    QVERIFY(m_harness->wgQuick().runs().isEmpty());
}

void PanelShellTest::cardColumnIsCappedAndScrolls()
{
    auto model = startModel(true);
    // Opening the deposit sheet makes the cards taller than the 540 px cap; without it there might
    // be nothing to scroll.
    QCoro::waitFor(model->toggleDepositSheet());
    auto host = showPanel(*model);
    QVERIFY(host->isReady());
    host->grab();
    QQuickItem *scroller = host->item(QStringLiteral("cardScroller"));
    QVERIFY(scroller->property("contentHeight").toReal() > 540);
    QCOMPARE(scroller->height(), 540.0);
    QVERIFY(scroller->property("interactive").toBool());
    QCOMPARE(scroller->property("flickableDirection").toInt(), int(1 << 1)); // vertical only

    // Scrolled to the end, the header and footer stay where they were.
    const QPointF quitBefore = host->item(QStringLiteral("quitButton"))->mapToScene(QPointF(0, 0));
    // The furthest scroll position is the content height less the visible height: content of 700
    // in a view of 540 ends at 160.
    scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
    rendercheck::save(host->grab(), QStringLiteral("panel-scrolled-to-end"));
    QCOMPARE(host->item(QStringLiteral("quitButton"))->mapToScene(QPointF(0, 0)), quitBefore);
    QCOMPARE(host->item(QStringLiteral("headerTitle"))->mapToScene(QPointF(0, 0)).y() < 20, true);
}

void PanelShellTest::subtitleRule_data()
{
    // Each row streams its values in the order of these columns, and QFETCH finds them by the same
    // names and types, so a change here has to be made in all three places.
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<std::optional<QString>>("hint");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<bool>("isHint");
    const QString product = QStringLiteral("WireGuard VPN · Summit API");
    QTest::newRow("signed in with a hint")
        << true << std::optional<QString>(QStringLiteral("…4821")) << "…4821" << true;
    QTest::newRow("signed in without a hint") << true << std::optional<QString>() << product << false;
    // The hint alone is not enough: once signed out, a hint left over must not be shown.
    QTest::newRow("signed out with a stale hint")
        << false << std::optional<QString>(QStringLiteral("…4821")) << product << false;
    QTest::newRow("signed out") << false << std::optional<QString>() << product << false;
}

void PanelShellTest::subtitleRule()
{
    QFETCH(bool, signedIn);
    QFETCH(std::optional<QString>, hint);
    QFETCH(QString, subtitle);
    QFETCH(bool, isHint);
    // Compares the text and the flag as one value, so the right words with the wrong isHint still
    // fail.
    QCOMPARE(PanelRules::headerSubtitle(signedIn, hint), (PanelRules::Subtitle { subtitle, isHint }));
}

void PanelShellTest::bannerChoice_data()
{
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<std::optional<QString>>("notice");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<QString>("message");
    using Text = std::optional<QString>;
    QTest::newRow("both") << Text(QStringLiteral("Session expired. Sign in again."))
                          << Text(QStringLiteral("Signed in.")) << true << true << "Session expired. Sign in again.";
    QTest::newRow("notice") << Text() << Text(QStringLiteral("Signed in.")) << true << false << "Signed in.";
    QTest::newRow("error") << Text(QStringLiteral("Bad.")) << Text() << true << true << "Bad.";
    // With nothing to show, the other fields are expected to be at rest as well: no error flag and
    // an empty message.
    QTest::newRow("neither") << Text() << Text() << false << false << "";
}

void PanelShellTest::bannerChoice()
{
    QFETCH(std::optional<QString>, error);
    QFETCH(std::optional<QString>, notice);
    QFETCH(bool, visible);
    QFETCH(bool, isError);
    QFETCH(QString, message);
    QCOMPARE(PanelRules::chooseBanner(error, notice), (PanelRules::Banner { visible, isError, message }));
}

void PanelShellTest::placement_data()
{
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QPoint>("topLeft");
    // A 1920 x 1080 screen with a 32-high bar on top, a 360 x 600 panel.
    QTest::newRow("unknown icon: top-right corner") << QRect() << QPoint(1920 - 4 - 360, 32 + 4);
    // The panel's right edge lines up with the icon's: 1800 + 24 - 360 = 1464. Its top is 4 px
    // under the icon's lower edge: 4 + 24 + 4 = 32.
    QTest::newRow("icon in a top bar") << QRect(1800, 4, 24, 24) << QPoint(1824 - 360, 28 + 4);
    // Lining up the right edges would give 34 - 360 = -326, so x is held at the screen's left
    // edge.
    QTest::newRow("icon near the left edge") << QRect(10, 4, 24, 24) << QPoint(0, 28 + 4);
    // There is no room below the icon, so the panel goes above it: 1050 - 4 - 600 = 446.
    QTest::newRow("icon in a bottom bar") << QRect(1800, 1050, 24, 24) << QPoint(1824 - 360, 1050 - 4 - 600);
}

void PanelShellTest::placement()
{
    QFETCH(QRect, icon);
    QFETCH(QPoint, topLeft);
    // The area passed is what the top bar leaves free, so it starts at y 32 and is 1048 high.
    const QRect screen(0, 32, 1920, 1080 - 32);
    QCOMPARE(PanelPlacement::place(icon, QSize(360, 600), screen), topLeft);
}

void PanelShellTest::placementAtClick_data()
{
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QPoint>("topLeft");
    // A 1280 x 800 screen; where the desktop does not reserve its bar's room,
    // the available area is the whole screen.
    const QRect whole(0, 0, 1280, 800);
    const QSize panel(360, 600);
    // Centring on the click gives x = 1182 - 180 = 1002, whose right edge at 1362 is off the
    // screen, so x is pulled back to 920. With no bar known, the panel keeps 20 px from the click:
    // y = 36.
    QTest::newRow("top bar, room not reserved: below the click, at the right edge")
        << QPoint(1182, 16) << whole << whole << panel << QPoint(1280 - 360, 16 + 20);
    // When the bar's room is known, the gap is 4 px from the bar and the click's height no longer
    // matters: y = 48 + 4 = 52.
    QTest::newRow("top bar, room reserved: below the bar")
        << QPoint(1182, 16) << whole << QRect(0, 48, 1280, 752) << panel << QPoint(1280 - 360, 48 + 4);
    // The click is 9 px from the left edge and 16 px from the top, so picking the nearest edge
    // would wrongly put the panel beside it.
    QTest::newRow("top bar, left corner, room not reserved: below, not beside")
        << QPoint(9, 16) << whole << whole << panel << QPoint(0, 16 + 20);
    QTest::newRow("bottom bar, left corner, room not reserved: above, not beside")
        << QPoint(9, 790) << whole << whole << panel << QPoint(0, 790 - 20 - 600);
    QTest::newRow("top bar, middle: centred on the click")
        << QPoint(640, 12) << whole << whole << panel << QPoint(640 - 180, 12 + 20);
    // Here centring fits without a correction: x = 883 and the right edge at 1243 is within 1280.
    QTest::newRow("bottom bar, room not reserved: above the click")
        << QPoint(1063, 779) << whole << whole << panel << QPoint(1063 - 180, 779 - 20 - 600);
    QTest::newRow("bottom bar, room reserved: above the bar")
        << QPoint(1198, 787) << whole << QRect(0, 0, 1280, 768) << panel << QPoint(1280 - 360, 768 - 4 - 600);
    QTest::newRow("left bar: beside it, centred on the click")
        << QPoint(10, 400) << whole << QRect(40, 0, 1240, 800) << panel << QPoint(40 + 4, 400 - 300);
    QTest::newRow("left bar, room not reserved: beside the click")
        << QPoint(10, 400) << whole << whole << panel << QPoint(10 + 20, 400 - 300);
    // Centring on the click would give y = 400 and a bottom at 1000, so y is pulled up to 200,
    // where the panel just fits.
    QTest::newRow("right bar, low click: beside it, kept on the screen")
        << QPoint(1270, 700) << whole << QRect(0, 0, 1240, 800) << panel << QPoint(1240 - 4 - 360, 800 - 600);
    // Fitting the bottom edge would need y = -100. The top edge wins, so y is 0 and the overflow
    // falls off the bottom.
    QTest::newRow("taller than the room: the top stays reachable")
        << QPoint(1182, 16) << whole << whole << QSize(360, 900) << QPoint(1280 - 360, 0);
    // The limits are those of the second screen: centring gives x = 1200, which lies on the first
    // screen, so x is moved to 1280.
    QTest::newRow("second screen to the right, top bar")
        << QPoint(1280 + 100, 10) << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 1920, 1080) << panel
        << QPoint(1280, 10 + 20);
}

// The last check is conditional because of the row with a 900 px panel on an 800 px screen, which
// cannot be contained.
void PanelShellTest::placementAtClick()
{
    QFETCH(QPoint, click);
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QSize, panel);
    QFETCH(QPoint, topLeft);
    const QPoint placed = PanelPlacement::placeAtClick(click, panel, screen, available);
    QCOMPARE(placed, topLeft);
    // Whatever the case, the panel lies wholly on the screen's free area
    // when it fits there.
    if (panel.height() <= available.height())
        QVERIFY(available.contains(QRect(placed, panel)));
}

void PanelShellTest::trayClickIsAtAScreenEdge_data()
{
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<bool>("trusted");
    // The accepted rows lie close to an edge of the 1280 x 800 screen: 16 px from the top, 800 -
    // 787 = 13 px from the bottom and 20 px from the left.
    QTest::newRow("in a top bar") << QPoint(1182, 16) << true;
    QTest::newRow("in a bottom bar") << QPoint(1198, 787) << true;
    QTest::newRow("in a side bar") << QPoint(20, 400) << true;
    QTest::newRow("mid-screen: not a tray") << QPoint(640, 400) << false;
    QTest::newRow("off the screen") << QPoint(1300, 10) << false;
    QTest::newRow("negative") << QPoint(-5, -5) << false;
}

void PanelShellTest::trayClickIsAtAScreenEdge()
{
    QFETCH(QPoint, click);
    QFETCH(bool, trusted);
    const auto point = PanelPlacement::trayClick(click, QRect(0, 0, 1280, 800));
    // A refused click gives an empty optional, so the point is dereferenced only for accepted
    // rows, where it must come back unchanged.
    QCOMPARE(point.has_value(), trusted);
    if (trusted)
        QCOMPARE(*point, click);
}

void PanelShellTest::footerStaysClearOfTheCardsInAHeldWindow_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("heldHeight");
    // A compositor may keep the window at a height it granted earlier while
    // the content grows or shrinks under it.
    QTest::newRow("signed out, held short") << false << 300;
    QTest::newRow("signed in, held short") << true << 360;
    QTest::newRow("signed in, held tall") << true << 760;
}

void PanelShellTest::footerStaysClearOfTheCardsInAHeldWindow()
{
    QFETCH(bool, signedIn);
    QFETCH(int, heldHeight);
    auto model = startModel(signedIn);
    // Waits for startup to end so that cards do not appear or vanish while they are being
    // measured.
    QTRY_VERIFY_WITH_TIMEOUT(model->isBootstrapped(), flowTimeout);
    PanelWindow window(*model, PanelWindow::Style::Popup);
    window.show();
    // What the view does with the size the compositor keeps: the root item
    // takes it, whatever the content asks for.
    window.rootObject()->setHeight(heldHeight);
    // Confirms that the forced height stuck; if the content had resized the root, the checks below
    // would say nothing about a held window.
    QCOMPARE(window.rootObject()->height(), qreal(heldHeight));
    const QImage drawn = window.grabWindow();
    rendercheck::save(drawn, QStringLiteral("panel-held-%1-%2").arg(signedIn ? u"in" : u"out").arg(heldHeight));

    // Brings rectangles into scene coordinates, because the footer, the scroller and the cards
    // have different parents and their own x and y cannot be compared.
    const auto sceneRect
        = [](const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QQuickItem *footer = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("footerBar"));
    const QQuickItem *scroller = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("cardScroller"));
    QVERIFY(footer && scroller);
    const QRectF footerRect = sceneRect(footer);
    QVERIFY2(QRectF(0, 0, 360, heldHeight).contains(footerRect), "the footer left the window");
    // QRectF::bottom() is y plus height, without the one-off of the integer QRect, so a footer
    // flush with the window ends exactly at the held height.
    QCOMPARE(footerRect.bottom(), qreal(heldHeight));
    QVERIFY(window.rootObject()->findChild<QQuickItem *>(QStringLiteral("quitButton"))->isVisible());
    // Cards are drawn only inside the scroller, which clips them.
    QVERIFY(scroller->clip());
    const QRectF shownCards = sceneRect(scroller);
    QVERIFY2(!shownCards.intersects(footerRect), "the card column reaches into the footer");
    for (const QString &name : { u"anonymousAuthCard"_s, u"vpnControlCard"_s, u"balanceAndDepositCard"_s }) {
        const auto *card = window.rootObject()->findChild<QQuickItem *>(name);
        // Which cards exist depends on the sign-in state, so missing or hidden ones are passed
        // over. A card's full rectangle may run past the scroller, so it is first cut to the part
        // that is really drawn.
        if (card && card->isVisible())
            QVERIFY2(!sceneRect(card).intersected(shownCards).intersects(footerRect), qPrintable(name));
    }
}

void PanelShellTest::closedPopupIsNoLongerTheActiveWindow()
{
    auto model = startModel(false);
    QTRY_VERIFY_WITH_TIMEOUT(model->isBootstrapped(), flowTimeout);
    PanelWindow panel(*model, PanelWindow::Style::Popup);
    // A second window gives the focus somewhere to go, which the last part of this test needs.
    QWindow elsewhere;
    elsewhere.show();
    // Twice, because state left over from the first closing would only show at the second opening.
    for (int opening = 1; opening <= 2; ++opening) {
        panel.showNextTo({});
        QTRY_VERIFY(panel.isActive());
        // Escape closes it. A popup still counted active once closed takes
        // the window system's late word of the focus leaving it, arriving
        // after the next open, as the user leaving that one.
        QTest::keyClick(&panel, Qt::Key_Escape);
        QTRY_VERIFY(!panel.isVisible());
        QTRY_VERIFY2(!panel.isActive(), qPrintable(u"open %1"_s.arg(opening)));
        QVERIFY(QGuiApplication::focusWindow() != &panel);
    }
    // Focus it had, leaving, closes it.
    panel.showNextTo({});
    // The popup must really have the focus first, or there would be none to lose when the other
    // window asks for it.
    QTRY_VERIFY(panel.isActive());
    elsewhere.requestActivate();
    QTRY_VERIFY(!panel.isVisible());
}

void PanelShellTest::panelOpensAtItsFinalSize_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("signed out") << false;
    QTest::newRow("signed in") << true;
}

void PanelShellTest::panelOpensAtItsFinalSize()
{
    QFETCH(bool, signedIn);
    auto model = startModel(signedIn);
    QTRY_VERIFY_WITH_TIMEOUT(model->isBootstrapped(), flowTimeout);
    PanelWindow panel(*model, PanelWindow::Style::Popup);
    QSize shownAt;
    // Notes the size at the moment the window becomes visible. Hiding is ignored so that it cannot
    // overwrite the value, and a window never shown leaves an invalid size that fails the last
    // comparison.
    connect(&panel, &QWindow::visibleChanged, &panel, [&](bool visible) {
        if (visible)
            shownAt = panel.size();
    });
    // Created before the window is shown, so that the first frame is counted too.
    QSignalSpy drawn(&panel, &QQuickWindow::frameSwapped);
    panel.showNextTo({});
    // The first frame polishes whatever was left: the window keeps the size
    // it was shown at.
    QTRY_VERIFY(drawn.count() >= 2);
    QCOMPARE(panel.size(), shownAt);
    // The content's height may be fractional and is rounded up so that nothing is cut off: 512.3
    // would need a window 513 high.
    QCOMPARE(shownAt, QSize(360, qCeil(panel.rootObject()->implicitHeight())));
}

void PanelShellTest::secondStartShowsTheFirst()
{
    // The shared folder is what makes the two instances compete, and a temporary one keeps them
    // apart from an application already running. Declared first, it is removed only after both
    // instances are gone.
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    QVERIFY(first.claim());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    SingleInstance second(folder.path());
    // The failed claim is also what notifies the first instance; no separate call asks it to show
    // itself.
    QVERIFY(!second.claim());
    QTRY_COMPARE(shown.count(), 1);
}

namespace {

// What a tray host reads from the item over the bus.
QVariant itemProperty(const StatusNotifierItem &item, const QString &name)
{
    QDBusMessage get
        = QDBusMessage::createMethodCall(item.serviceName(), StatusNotifierItem::itemPath,
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    // Blocks for at most 5000 ms. On an error or timeout the caller gets an invalid QVariant.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // Properties.Get wraps its answer in a D-Bus variant, which has to be unwrapped to reach the
    // value itself.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QString toolTipTitle(const StatusNotifierItem &item)
{
    StatusNotifierToolTip toolTip;
    // A structure arrives from the bus still marshalled, as a QDBusArgument, and the stream
    // operator of its type unpacks it.
    itemProperty(item, QStringLiteral("ToolTip")).value<QDBusArgument>() >> toolTip;
    return toolTip.title;
}

// The picture the host gets for a 22-px slot, back as an image at 1x.
QImage iconFor22(const StatusNotifierItem &item)
{
    StatusNotifierPixmaps pixmaps;
    itemProperty(item, QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
    for (const StatusNotifierPixmap &pixmap : std::as_const(pixmaps)) {
        // Matches on width alone, since the picture for this slot is not square: the test expects
        // it to be 22 x 18.
        if (pixmap.width != 22)
            continue;
        QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
        // The pixels travel as 32-bit ARGB in big-endian order, whatever the machine uses. The
        // bytes FF 10 B9 81 become 0xFF10B981, the opaque colour (16, 185, 129).
        const auto *argb = reinterpret_cast<const quint32 *>(pixmap.argb.constData());
        for (int y = 0; y < pixmap.height; ++y) {
            // Rows follow each other without padding, so at a width of 22 the pixel (17, 13) is
            // entry 13 * 22 + 17 = 303.
            for (int x = 0; x < pixmap.width; ++x)
                image.setPixel(x, y, qFromBigEndian(argb[y * pixmap.width + x]));
        }
        return image;
    }
    // A null image, whose size of 0 x 0 makes the caller's size check fail.
    return {};
}

} // namespace

void PanelShellTest::trayIconFollowsTheLiveStatusMonitor()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus (scripts/with-keyring.sh starts one)");
    // The tunnel is already up when the app starts: the status monitor's
    // first check, with no user action, finds it and reports it connected.
    m_harness->wgQuick().setTunnelUp(true);
    // The model is not waited for here, so that the presenter is in place and Standby can be read
    // before the first status check is reported.
    auto model = m_harness->makeModel(ModelHarness::Options());
    TrayMenu menu(*model);
    StatusNotifierItem item(menu);
    QVERIFY(item.start());
    TrayIconPresenter presenter(*model, item);
    QCOMPARE(toolTipTitle(item), QStringLiteral("TARN Standby"));
    const QImage standby = iconFor22(item);
    QCOMPARE(standby.size(), QSize(22, 18));
    // The point lies in the lower right of the 22 x 18 picture. The same point is read again once
    // connected, so the two checks show that its colour changed from red to green.
    QVERIFY(colourNear(rendercheck::pixelAt(standby, { 17.75, 13.75 }), QColor(215, 91, 91), 2));

    // The icon follows the model's published status, which the controller's
    // check reaches a turn of the event loop later.
    QTRY_COMPARE_WITH_TIMEOUT(toolTipTitle(item), QStringLiteral("TARN Encrypted"), flowTimeout);
    QVERIFY(model->wireGuard()->state().isConnected());
    const QImage encrypted = iconFor22(item);
    QVERIFY(colourNear(rendercheck::pixelAt(encrypted, { 17.75, 13.75 }), QColor(16, 185, 129), 2));
    // Lets the startup run to its end before the locals and then the harness are destroyed under
    // it.
    QCoro::waitFor(model->untilBootstrapped());
}

// Supplies main() with an application object and runs the slots. The moc output is included below
// because a class with Q_OBJECT defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(PanelShellTest)
#include "tst_panel_shell.moc"
