/*
 * Drives the panel's QML cards with clicks and key presses on a real model, which talks to a
 * simulated service and a fake wg-quick, and checks properties, drawn pixels, the clipboard and
 * the model's state. A fresh harness is made before each test and taken down after it. Within a
 * test the model is started first and the CardHost built on it, so that the host, declared later,
 * is destroyed before the model it points to. A canned reply has to be queued before the action
 * that fetches it. Pictures are saved along the way.
 */
#include "BuildConfig.h"
#include "CardHost.h"
#include "LeakCheckModel.h"
#include "ModelHarness.h"
#include "ReducedMotionDesktop.h"
#include "TarnAppModel.h"
#include "TarnPalette.h"
#include "WireGuardController.h"
#include "WireRecords.h"

#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// An upper limit in milliseconds. The QTRY checks return as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int flowTimeout = 20000;

// A point inside a face's fill, clear of its border, corners and label.
QPointF insideFill(QQuickItem *face)
{
    // A face 40 high gives (4, 20). Tests that want the border read x = 0 at the same height.
    return { 4, face->height() / 2 };
}

QString clipboardText()
{
    // Names the mode because X11 also has a separate selection, which a copy button does not set.
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

QString toastOf(const TarnAppModel &model)
{
    // No toast becomes an empty string, so a missing one fails a comparison with readable text.
    return model.toastMessage().value_or(QString());
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot ending in _data supplies the
// rows for the one it is named after. The tests share no model: only the harness and the account
// are members, and both are renewed around each row.
class CardsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void accountFieldKeepsTheFormattedNumber_data();
    void accountFieldKeepsTheFormattedNumber();
    void signInFollowsTheDigitCount();
    void signInEndToEnd();
    void generateNumberThenCopyAndSave();

    void signedOutHeroIsDimmedAndInert();
    void installHintOnlyWithoutWgQuick_data();
    void installHintOnlyWithoutWgQuick();
    void regionTilesAndStatusDots();
    void pickRegion();
    void connectWithFakeTools();
    void killSwitchFollowsTheController();
    void removedKillSwitchRulesOfferReapply();
    void lockdownRowAndLine();

    void devicesDrawerOpensAndRevokes();
    void leakCheckShowsEveryResult();
    void devicesDrawerWithReduceMotion();

    void balanceFigures_data();
    void balanceFigures();
    void depositSectionStates();
    void depositQrTileScansBack();
    void depositAddressEdgeCases_data();
    void depositAddressEdgeCases();
    void apiCardCopiesExports();

    void wholePanelJourney();

private:
    // A model on the simulator, signed in with a fresh account when asked.
    std::unique_ptr<TarnAppModel> startModel(bool signedIn, ModelHarness::Options options = {});
    // Toggles, so it brings the tunnel up only when called while it is down.
    void connectTunnel(TarnAppModel &model);

    std::unique_ptr<ModelHarness> m_harness;
    // What the simulator returned for the account of this test; empty when the model was started
    // signed out.
    QJsonObject m_account;
};

void CardsTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    // A failed check in init() makes Qt Test skip the test itself, so no test runs against a
    // simulator that did not start.
    QVERIFY(m_harness->sim().isRunning());
    // A known text, so that a copy test cannot pass on what an earlier test left in the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
}

void CardsTest::cleanup()
{
    // The test function has returned by now and its local model is gone, so the simulator and the
    // fake tools are not pulled away from under it.
    m_harness.reset();
    m_account = {};
}

std::unique_ptr<TarnAppModel> CardsTest::startModel(bool signedIn, ModelHarness::Options options)
{
    // Stored before the model starts, because that is when it looks for an account. The service's
    // reply is kept so that tests can name the account to the simulator later.
    if (signedIn)
        m_account = m_harness->storeSignedInAccount();
    auto model = m_harness->startModel(options);
    // Only a warning: the QVERIFY macros return without a value, so they cannot be used in a
    // function that returns one. The test's own checks then fail with this line above them in the
    // log.
    if (signedIn && !model->isSignedIn())
        qWarning() << "model did not sign in" << model->errorMessage().value_or(QString());
    return model;
}

void CardsTest::connectTunnel(TarnAppModel &model)
{
    // Runs the event loop until the toggle has finished. Whether the tunnel came up is left for
    // the caller to check.
    QCoro::waitFor(model.toggleConnection());
}

// Typing and pasting into the account-number field -------------------------

void CardsTest::accountFieldKeepsTheFormattedNumber_data()
{
    // In each row one of typed and pasted is empty, and the test skips that way of entry.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::newRow("sixteen digits typed") << "1234567890123456" << QString() << "1234-5678-9012-3456";
    // Only the first sixteen digits count, here and in the pasted row below: its 18 digits lose
    // the final 78, and the spaces give way to dashes after every fourth digit.
    QTest::newRow("a 17th digit is dropped") << "12345678901234567" << QString() << "1234-5678-9012-3456";
    // Neither the letters nor the dash typed after them stays. With four digits there is no group
    // to follow, so no dash is added.
    QTest::newRow("letters never stay") << "abcd-1234" << QString() << "1234";
    QTest::newRow("pasted with spaces and extra digits") << QString() << "1234 5678 9012 3456 78"
                                                         << "1234-5678-9012-3456";
    QTest::newRow("pasted letters and digits") << QString() << "abcd-5678"
                                               << "5678";
}

void CardsTest::accountFieldKeepsTheFormattedNumber()
{
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    auto model = startModel(false);
    CardHost host(QStringLiteral("AnonymousAuthCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    if (!typed.isEmpty())
        host.typeInto(QStringLiteral("accountNumberField"), typed);
    // The paste goes through the key sequence and not through setting the text, so it passes the
    // same input handling as a person's paste.
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        host.click(QStringLiteral("accountNumberField"));
        host.item(QStringLiteral("accountNumberField"))->forceActiveFocus();
        QTest::keySequence(&host.window(), QKeySequence::Paste);
    }
    // The field and the panel's kept copy are checked separately: the field could show the
    // formatted number while the panel held the raw input.
    QCOMPARE(host.item(QStringLiteral("accountNumberField"))->property("text").toString(), shown);
    QCOMPARE(host.root()->property("tokenInput").toString(), shown);
}

void CardsTest::signInFollowsTheDigitCount()
{
    auto model = startModel(false);
    CardHost host(QStringLiteral("AnonymousAuthCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QQuickItem *signIn = host.item(QStringLiteral("signInButton"));
    QQuickItem *face = host.item(QStringLiteral("signInFace"));
    // The card is drawn on this colour, so it is what shows through the dimmed button.
    const QColor ground = TarnPalette::ground();

    host.save(QStringLiteral("sign-in-empty"));
    // One digit short of complete, the closest count that must still leave the button off.
    host.typeInto(QStringLiteral("accountNumberField"), QStringLiteral("123456789012345"));
    QCOMPARE(signIn->isEnabled(), false);
    QCOMPARE(signIn->opacity(), 0.55);
    // The face is drawn at the opacity of its button, so the expected colour is mixed from ink and
    // ground: a channel of 20 over 240 would come out at 119.
    QVERIFY(colourNear(host.pixel(face, insideFill(face)), blended(TarnPalette::ink(), 0.55, ground)));
    // Generating a number does not depend on what has been typed.
    QVERIFY(host.item(QStringLiteral("generateNumberButton"))->isEnabled());
    host.save(QStringLiteral("sign-in-15-digits"));

    // Return submits whatever the count; the model turns 15 digits away.
    QTest::keyClick(&host.window(), Qt::Key_Return);
    // The button is disabled, yet the key gets through to the model, which answers with an error
    // of its own.
    QCOMPARE(model->errorMessage(), std::optional<QString>(QStringLiteral("Enter all 16 digits.")));

    // The field still has the focus, so the sixteenth digit is added where the cursor stands. A
    // second typeInto() would click the field and could move the cursor into the middle of the
    // number.
    host.typeText(QStringLiteral("6"));
    QCOMPARE(signIn->isEnabled(), true);
    QCOMPARE(signIn->opacity(), 1.0);
    QVERIFY(colourNear(host.pixel(face, insideFill(face)), TarnPalette::ink()));
    QVERIFY(!host.isShown(QStringLiteral("signInSpinner")));
    host.save(QStringLiteral("sign-in-16-digits"));
}

void CardsTest::signInEndToEnd()
{
    auto model = startModel(false);
    // The account exists at the service but is not stored for the model, so only the typed number
    // can sign in.
    const QJsonObject account = m_harness->sim().createAccount();
    const QString number = account.value(QLatin1String("account_number")).toString();
    CardHost host(QStringLiteral("AnonymousAuthCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    host.typeInto(QStringLiteral("accountNumberField"), number);
    // The field holds the grouped form, so the plain number is formatted before the comparison.
    QCOMPARE(host.root()->property("tokenInput").toString(), TarnAppModel::format16DigitToken(number));
    host.click(QStringLiteral("signInButton"));

    // While the request runs: spinner, both buttons disabled, full opacity.
    QVERIFY(model->isSubmittingAuth());
    QVERIFY(host.isShown(QStringLiteral("signInSpinner")));
    QCOMPARE(host.item(QStringLiteral("signInButton"))->isEnabled(), false);
    // Disabled for another reason than a missing digit: while busy the button is not dimmed as it
    // is for an incomplete number.
    QCOMPARE(host.item(QStringLiteral("signInButton"))->opacity(), 1.0);
    QCOMPARE(host.item(QStringLiteral("generateNumberButton"))->isEnabled(), false);
    host.save(QStringLiteral("sign-in-submitting"));

    QTRY_VERIFY_WITH_TIMEOUT(!model->isSubmittingAuth(), flowTimeout);
    // The end of submitting says nothing about its outcome, so the sign-in is checked apart, with
    // the model's error as the message.
    QVERIFY2(model->isSignedIn(), qPrintable(model->errorMessage().value_or(QString())));
    // The panel keeps the typed number.
    QCOMPARE(host.root()->property("tokenInput").toString(), TarnAppModel::format16DigitToken(number));
}

void CardsTest::generateNumberThenCopyAndSave()
{
    auto model = startModel(false);
    {
        // The inner block destroys the sign-in card before the next card is made. The new number
        // lives in the model, so it outlasts the card that asked for it.
        CardHost host(QStringLiteral("AnonymousAuthCard"), model.get(), model->wireGuard());
        QVERIFY2(host.isReady(), qPrintable(host.errors()));
        host.click(QStringLiteral("generateNumberButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->isSubmittingAuth(), flowTimeout);
    }
    QVERIFY2(model->newlyGeneratedToken(), qPrintable(model->errorMessage().value_or(QString())));
    QVERIFY(model->isSignedIn());
    // Copied out, because pressing the saved button at the end clears it in the model.
    const QString token = *model->newlyGeneratedToken();

    CardHost host(QStringLiteral("NewAccountTokenCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QCOMPARE(host.item(QStringLiteral("newAccountNumber"))->property("text").toString(), token);
    host.save(QStringLiteral("new-account"));

    host.click(QStringLiteral("copyAccountNumberButton"));
    QCOMPARE(clipboardText(), token);
    QCOMPARE(toastOf(*model), QStringLiteral("Account number copied."));

    // Confirming that the number is saved is what removes it from the model.
    host.click(QStringLiteral("savedButton"));
    QVERIFY(!model->newlyGeneratedToken());
}

// VPN control card -----------------------------------------------------------

void CardsTest::signedOutHeroIsDimmedAndInert()
{
    auto model = startModel(false);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QQuickItem *hero = host.item(QStringLiteral("connectHeroButton"));
    QQuickItem *face = host.item(QStringLiteral("connectHeroFace"));

    // The dimming of this button is 0.52, not the 0.55 of the sign-in button, and the blend below
    // has to use the same number.
    QCOMPARE(hero->opacity(), 0.52);
    QCOMPARE(hero->isEnabled(), false);
    QVERIFY(colourNear(host.pixel(face, insideFill(face)), blended(TarnPalette::ink(), 0.52, TarnPalette::ground())));
    QCOMPARE(host.item(QStringLiteral("connectHeroTitle"))->property("text").toString(), QStringLiteral("Connect"));
    // The expected subtitle is put together from the model's region, so the test does not depend
    // on which region is selected by default. Badge, city and endpoint host are joined by middle
    // dots.
    const VpnRegion shown = model->selectedRegion();
    QCOMPARE(host.item(QStringLiteral("connectHeroSubtitle"))->property("text").toString(),
             shown.shortBadge() + QStringLiteral(" \u00B7 ") + shown.city + QStringLiteral(" \u00B7 ")
                 + shown.endpointHost);
    QVERIFY(!host.isShown(QStringLiteral("devicesDrawer")));
    host.save(QStringLiteral("vpn-signed-out"));

    // The click reaches the button's place but the button takes no press.
    QSignalSpy pressed(hero, SIGNAL(pressedChanged()));
    QSignalSpy clicked(hero, SIGNAL(clicked()));
    // The spies find the signals by name at run time. Were a name wrong, the counts would stay 0
    // and the checks below would pass without proving anything.
    QVERIFY(pressed.isValid() && clicked.isValid());
    host.click(hero);
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(!model->isLoading());
    // No wg-quick run was recorded, so the click did not get through to the tools either.
    QVERIFY(m_harness->wgQuick().runs().isEmpty());
}

void CardsTest::installHintOnlyWithoutWgQuick_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("wg-quick found") << true;
    QTest::newRow("wg-quick missing") << false;
}

void CardsTest::installHintOnlyWithoutWgQuick()
{
    QFETCH(bool, installed);
    ModelHarness::Options options;
    // Passed on to the harness, which has to know it before the model starts and looks for the
    // tool.
    options.wgQuickInstalled = installed;
    auto model = startModel(false, options);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    // One line covers both rows: the hint must be shown exactly when the tool is missing.
    QCOMPARE(host.isShown(QStringLiteral("wireGuardInstallHint")), !installed);
    // The texts and the copy button below belong to the hint, which is hidden in this row.
    if (installed)
        return;
    const QString command = model->wireGuard()->installCommand();
    // The text of the command comes from the controller, so only the package name is fixed here.
    QVERIFY(command.contains(QLatin1String("wireguard-tools")));
    QCOMPARE(host.item(QStringLiteral("installCommandText"))->property("text").toString(), command);
    host.save(QStringLiteral("vpn-install-hint"));

    host.click(QStringLiteral("copyInstallCommandButton"));
    QCOMPARE(clipboardText(), command);
    QCOMPARE(toastOf(*model), QStringLiteral("Install command copied."));
}

void CardsTest::regionTilesAndStatusDots()
{
    // The service lists one region in another state and one in capitals.
    const QList<VpnRegion> builtIn = TarnAppModel::builtInRegions();
    VpnRegionsResponse listed;
    listed.ok = true;
    // Three regions are enough for the three status spellings; ids and cities stay real, so the
    // tiles are named as usual.
    listed.regions = builtIn.mid(0, 3);
    listed.regions[0].status = QStringLiteral("online");
    listed.regions[1].status = QStringLiteral("ONLINE");
    listed.regions[2].status = QStringLiteral("degraded");
    // The model fetches the regions as it starts, so the reply must be waiting before startModel()
    // is called.
    m_harness->sim().queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, wire::encode(listed));
    auto model = startModel(false);
    // Makes sure the queued list is the one in use before its tiles are looked up by id.
    QCOMPARE(model->regions().size(), 3);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    host.save(QStringLiteral("vpn-tiles"));

    for (const VpnRegion &region : listed.regions) {
        QQuickItem *face = host.item(QStringLiteral("regionTileFace_") + region.id);
        QVERIFY2(face, qPrintable(region.id));
        const bool selected = region.id == model->selectedRegionId();
        // The fill tells selection only. The status does not change it, so the degraded region has
        // the same fill as another unselected one.
        QVERIFY2(
            colourNear(host.pixel(face, insideFill(face)), selected ? TarnPalette::panelAlt() : TarnPalette::panel()),
            qPrintable(region.id));
        // x = 0 lies on the border. The wider tolerance of 8 allows for the edge being blended
        // with what is behind it.
        QVERIFY2(colourNear(host.pixel(face, { 0, face->height() / 2 }),
                            selected ? TarnPalette::accent() : TarnPalette::hairlineStrong(), 8),
                 qPrintable(region.id));
        QQuickItem *dot = host.item(QStringLiteral("regionStatusDot_") + region.id);
        // The capitals must not matter: ONLINE is expected in the same colour as online, and only
        // degraded in the negative one.
        const QColor dotColour
            = region.status == QLatin1String("degraded") ? TarnPalette::negative() : TarnPalette::positive();
        QVERIFY2(colourNear(host.pixel(dot, { 2.5, 2.5 }), dotColour, 8), qPrintable(region.id));
    }
}

void CardsTest::pickRegion()
{
    auto model = startModel(false);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    const QString before = model->selectedRegionId();
    const QString picked = model->regions().last().id;
    // Picking the region that is selected already would change nothing and prove nothing.
    QVERIFY(before != picked);

    host.click(QStringLiteral("regionTile_") + picked);
    // The selection may arrive a little after the click, so it is waited for; the colours are read
    // only after that.
    QTRY_COMPARE_WITH_TIMEOUT(model->selectedRegionId(), picked, flowTimeout);
    QQuickItem *pickedFace = host.item(QStringLiteral("regionTileFace_") + picked);
    QQuickItem *formerFace = host.item(QStringLiteral("regionTileFace_") + before);
    QVERIFY(colourNear(host.pixel(pickedFace, insideFill(pickedFace)), TarnPalette::panelAlt()));
    // The tile that was selected before must lose its highlight, or two tiles would look chosen.
    QVERIFY(colourNear(host.pixel(formerFace, insideFill(formerFace)), TarnPalette::panel()));
    QVERIFY(host.item(QStringLiteral("connectHeroSubtitle"))
                ->property("text")
                .toString()
                .contains(model->selectedRegion().city));
    host.save(QStringLiteral("vpn-region-picked"));
}

void CardsTest::connectWithFakeTools()
{
    auto model = startModel(true);
    QVERIFY(model->isSignedIn());
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QQuickItem *hero = host.item(QStringLiteral("connectHeroButton"));
    // The same button as in the signed-out test, now at full opacity and enabled because an
    // account is there.
    QCOMPARE(hero->opacity(), 1.0);
    QVERIFY(hero->isEnabled());
    host.save(QStringLiteral("vpn-signed-in"));

    host.click(hero);
    // Busy at once: the model registers the device first.
    QVERIFY(model->isLoading());
    QCOMPARE(host.item(QStringLiteral("connectHeroTitle"))->property("text").toString(),
             QStringLiteral("Connecting\u2026"));
    // The spinner takes the place of the orb symbol, so exactly one of the two is shown.
    QVERIFY(host.isShown(QStringLiteral("connectHeroSpinner")));
    QVERIFY(!host.isShown(QStringLiteral("connectHeroOrbSymbol")));
    // Disabled while busy, so a second click cannot toggle the connection again before the first
    // has finished.
    QCOMPARE(hero->isEnabled(), false);
    host.save(QStringLiteral("vpn-connecting"));

    // Both conditions are needed: the tunnel may be up while the model is still finishing, and the
    // button stays busy until then.
    QTRY_VERIFY_WITH_TIMEOUT(model->wireGuard()->state().isConnected() && !model->isLoading(), flowTimeout);
    // The whole list is compared, so a second run of the tool would fail the test as well as a
    // wrong path.
    QCOMPARE(m_harness->wgQuick().runs(), QStringList({ QStringLiteral("up ") + m_harness->configPath() }));
    // The live region is taken from the tunnel's state and not from the selection, since it is the
    // tunnel that decides which tile is green.
    const QString liveId = model->wireGuard()->state().regionId();
    QCOMPARE(host.item(QStringLiteral("connectHeroTitle"))->property("text").toString(), QStringLiteral("Disconnect"));
    QCOMPARE(host.item(QStringLiteral("connectHeroOrbSymbol"))->property("name").toString(),
             QStringLiteral("lock.shield.fill"));
    QCOMPARE(host.item(QStringLiteral("connectHeroTrailingSymbol"))->property("name").toString(),
             QStringLiteral("stop.circle.fill"));
    QQuickItem *face = host.item(QStringLiteral("connectHeroFace"));
    QVERIFY(colourNear(host.pixel(face, insideFill(face)), TarnPalette::positiveWash()));
    QQuickItem *liveTile = host.item(QStringLiteral("regionTileFace_") + liveId);
    QVERIFY(colourNear(host.pixel(liveTile, insideFill(liveTile)), TarnPalette::positiveWash()));
    QVERIFY(colourNear(host.pixel(liveTile, { 0, liveTile->height() / 2 }), TarnPalette::positive(), 8));
    // The drawer is waited for on its own, as the list of devices may arrive after the tunnel is
    // up.
    QTRY_VERIFY_WITH_TIMEOUT(host.isShown(QStringLiteral("devicesDrawer")), flowTimeout);
    host.save(QStringLiteral("vpn-connected"));

    // The same button disconnects. Again both the tunnel and the model must have come to rest
    // before the title is read.
    host.click(hero);
    QTRY_VERIFY_WITH_TIMEOUT(
        model->wireGuard()->state().kind() == TunnelState::Kind::Disconnected && !model->isLoading(), flowTimeout);
    QCOMPARE(host.item(QStringLiteral("connectHeroTitle"))->property("text").toString(), QStringLiteral("Connect"));
}

void CardsTest::killSwitchFollowsTheController()
{
    auto model = startModel(false);
    WireGuardController *wg = model->wireGuard();
    // Switched off first, so the starting point does not depend on the default and one click has
    // to turn it on.
    wg->setKillSwitchEnabled(false);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), wg);
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QQuickItem *toggle = host.item(QStringLiteral("killSwitch"));

    host.click(toggle);
    QCOMPARE(wg->killSwitchEnabled(), true);
    // A point near the left end of the track.
    QVERIFY(colourNear(host.pixel(QStringLiteral("killSwitchTrack"), { 3, 9 }), TarnPalette::positive(), 8));
    host.save(QStringLiteral("vpn-kill-switch-on"));

    wg->setKillSwitchEnabled(false);
    // A change made in the controller must still reach the switch after it has been clicked. A
    // click that replaced the binding would leave checked at true here, and the next click would
    // turn it the wrong way.
    QCOMPARE(toggle->property("checked").toBool(), false);
    host.click(toggle);
    QCOMPARE(wg->killSwitchEnabled(), true);
}

// Someone flushed the firewall: the row says so with one button, which loads the block again.
void CardsTest::removedKillSwitchRulesOfferReapply()
{
    // The tunnel is brought up before the card is made, so the card starts from a block that holds
    // and shows no button.
    auto model = startModel(true);
    connectTunnel(*model);
    WireGuardController *wg = model->wireGuard();
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), wg);
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QVERIFY(!host.isShown(QStringLiteral("reapplyKillSwitch")));

    m_harness->wgQuick().setBlock(QStringLiteral("missing"));
    // Setting the block in the fake tools tells the model nothing. The loss is noticed only when
    // the live status is read again.
    QCoro::waitFor(wg->refreshLiveStatus(true));
    QTRY_VERIFY_WITH_TIMEOUT(host.isShown(QStringLiteral("reapplyKillSwitch")), flowTimeout);
    QCOMPARE(model->errorMessage(), std::optional<QString>(WireGuardController::killSwitchMissingMessage()));
    host.save(QStringLiteral("vpn-kill-switch-rules-removed"));

    host.click(host.item(QStringLiteral("reapplyKillSwitch")));
    QTRY_VERIFY_WITH_TIMEOUT(!host.isShown(QStringLiteral("reapplyKillSwitch")), flowTimeout);
    // The button asks the helper to arm the block. The block's own state is read back as well,
    // since the verb alone would not show that it took effect.
    QCOMPARE(m_harness->wgQuick().helperVerbs().last(), QStringLiteral("arm"));
    QCOMPARE(m_harness->wgQuick().block(), QStringLiteral("held"));
    // The repair also takes away the message that the missing rules had raised.
    QCOMPARE(model->errorMessage(), std::nullopt);
}

// Leak check -----------------------------------------------------------------

// The harness's wg-quick makes no interface, so the checks that need the
// tunnel fail: the card shows each of them as the model judged it.
void CardsTest::leakCheckShowsEveryResult()
{
    // Signed in but not connected, which gives the first check its detail about the tunnel not
    // being up.
    auto model = startModel(true);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QCOMPARE(host.item(QStringLiteral("checkLeaksButton"))->property("text").toString(),
             QStringLiteral("Check for leaks"));
    // Before a check has run the row does not exist at all, so the item is looked up itself; a row
    // that was merely hidden would fail here.
    QVERIFY(!host.item(QStringLiteral("leakCheck_routes")));
    QVERIFY(!host.isShown(QStringLiteral("dismissLeakCheckButton")));

    host.click(QStringLiteral("checkLeaksButton"));
    QTRY_VERIFY_WITH_TIMEOUT(model->leakCheck()->hasResult() && !model->leakCheck()->isChecking(), flowTimeout);
    // A copy of the results, so the loop keeps the same values while the card is queried.
    const QList<leakcheck::Item> items = model->leakCheck()->items();
    // Without this count an empty list would let the loop pass with nothing compared.
    QCOMPARE(items.size(), 6);
    for (const leakcheck::Item &item : items) {
        QVERIFY2(host.isShown(QStringLiteral("leakCheck_") + item.key), qPrintable(item.key));
        // The words for the verdict come from the model's own function, so the test checks that
        // the card passes them on unchanged, not the wording.
        QCOMPARE(host.item(QStringLiteral("leakCheckVerdict_") + item.key)->property("text").toString(),
                 LeakCheckModel::verdictText(item.verdict));
        QCOMPARE(host.item(QStringLiteral("leakCheckDetail_") + item.key)->property("text").toString(), item.detail);
    }
    QCOMPARE(items.first().detail, QStringLiteral("The tunnel is not up."));
    QCOMPARE(host.item(QStringLiteral("leakCheckSummary"))->property("text").toString(), model->leakCheck()->summary());
    QVERIFY(model->leakCheck()->summary().endsWith(QLatin1String("checks failed.")));
    host.save(QStringLiteral("leak-check"));

    host.click(QStringLiteral("dismissLeakCheckButton"));
    QVERIFY(!model->leakCheck()->hasResult());
    // Dismissing clears the result at once, but the rows may leave the scene a little later.
    QTRY_VERIFY_WITH_TIMEOUT(!host.item(QStringLiteral("leakCheck_routes")), flowTimeout);
}

// The switch turns lockdown on through the helper; the line shows while
// the block holds with no tunnel, and goes with a tunnel or with lockdown.
void CardsTest::lockdownRowAndLine()
{
    auto model = startModel(true);
    WireGuardController *wg = model->wireGuard();
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), wg);
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    // Lockdown starts off, so the line cannot be left over from an earlier state when it appears
    // below.
    QVERIFY(!host.isShown(QStringLiteral("lockdownLine")));

    host.click(QStringLiteral("lockdown"));
    QTRY_VERIFY_WITH_TIMEOUT(host.isShown(QStringLiteral("lockdownLine")), flowTimeout);
    QCOMPARE(host.item(QStringLiteral("lockdownLine"))->property("text").toString(),
             QStringLiteral("Lockdown: traffic outside the tunnel is blocked."));
    QVERIFY(host.item(QStringLiteral("lockdown"))->property("checked").toBool());
    // The helper knows the service itself: lockdown-on is handed nothing.
    const QStringList verbs = m_harness->wgQuick().helperVerbs();
    // Checked by membership and not as the last verb, since other helper calls may surround it.
    QVERIFY2(verbs.contains(QStringLiteral("lockdown-on")), qPrintable(verbs.join(u'|')));
    host.save(QStringLiteral("vpn-lockdown"));

    // The first round trip: with the tunnel up the line goes, and when the tunnel is taken down it
    // must come back, because lockdown is still on.
    connectTunnel(*model);
    QTRY_VERIFY_WITH_TIMEOUT(!host.isShown(QStringLiteral("lockdownLine")), flowTimeout);
    QCoro::waitFor(model->toggleConnection());
    QTRY_VERIFY_WITH_TIMEOUT(host.isShown(QStringLiteral("lockdownLine")), flowTimeout);

    host.click(QStringLiteral("lockdown"));
    QTRY_VERIFY_WITH_TIMEOUT(!host.isShown(QStringLiteral("lockdownLine")), flowTimeout);
    QVERIFY(!model->lockdown());
    // With no tunnel and lockdown off, nothing is left that needs the block.
    QCOMPARE(m_harness->wgQuick().block(), QStringLiteral("off"));

    // Off while connected, with the kill switch off: the block goes too.
    host.click(QStringLiteral("lockdown"));
    // Waits for the model and not for the line, because the next step needs lockdown to be in
    // force before the tunnel comes up.
    QTRY_VERIFY_WITH_TIMEOUT(model->lockdown(), flowTimeout);
    connectTunnel(*model);
    QVERIFY(wg->state().isConnected());
    QCOMPARE(m_harness->wgQuick().block(), QStringLiteral("held"));
    host.click(QStringLiteral("lockdown"));
    // The block must go along with lockdown, and the tunnel must outlive both, which the next line
    // checks.
    QTRY_VERIFY_WITH_TIMEOUT(!model->lockdown() && m_harness->wgQuick().block() == QStringLiteral("off"), flowTimeout);
    QVERIFY(wg->state().isConnected());
    QVERIFY(!host.isShown(QStringLiteral("lockdownLine")));
}

// Devices drawer -------------------------------------------------------------

void CardsTest::devicesDrawerOpensAndRevokes()
{
    auto model = startModel(true);
    connectTunnel(*model);
    // Connecting registered this machine as a device. The rest of the test relies on it being the
    // only one, as the drawer disappears once it is revoked.
    QCOMPARE(model->devices().size(), 1);
    // Held by value, since its id is still needed to press the button that removes it from the
    // model's list.
    const VpnDevice device = model->devices().first();
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    QVERIFY(host.isShown(QStringLiteral("devicesDrawer")));
    // The count and the limit both come from the account: with a limit of 5 the title would read
    // Devices (1/5).
    QCOMPARE(host.item(QStringLiteral("devicesDrawerTitle"))->property("text").toString(),
             QStringLiteral("Devices (1/%1)").arg(model->maxDevices()));
    QCOMPARE(host.item(QStringLiteral("devicesDrawerChevron"))->property("name").toString(),
             QStringLiteral("chevron.down"));
    QVERIFY(!host.isShown(QStringLiteral("devicesList")));

    host.click(QStringLiteral("devicesDrawerHeader"));
    // The open state is kept by the panel, outside the card, and the chevron follows it.
    QCOMPARE(host.root()->property("showDevicesList").toBool(), true);
    QCOMPARE(host.item(QStringLiteral("devicesDrawerChevron"))->property("name").toString(),
             QStringLiteral("chevron.up"));
    // The list grows from nothing over 0.16 s.
    QQuickItem *list = host.item(QStringLiteral("devicesList"));
    // Read straight after the click, without waiting. A list that had already reached its full
    // height would mean that nothing slides.
    QVERIFY(list->height() < list->childItems().first()->implicitHeight());
    // The first child lays out the rows, so its implicit height is the height the list grows to.
    QTRY_COMPARE_WITH_TIMEOUT(list->height(), list->childItems().first()->implicitHeight(), flowTimeout);
    QVERIFY(host.item(QStringLiteral("deviceRow_") + device.id));
    host.save(QStringLiteral("devices-open"));

    host.click(QStringLiteral("revokeButton_") + device.id);
    QTRY_VERIFY_WITH_TIMEOUT(model->devices().isEmpty(), flowTimeout);
    QCOMPARE(toastOf(*model), QStringLiteral("Device revoked."));
    // With no device left the whole drawer goes, not just its list.
    QVERIFY(!host.isShown(QStringLiteral("devicesDrawer")));
    // Asks the simulator as well, so that a row dropped only from the model's list does not count
    // as revoked.
    QCOMPARE(m_harness->sim().devices(m_account.value(QLatin1String("account_number")).toString()).size(), 0);
}

void CardsTest::devicesDrawerWithReduceMotion()
{
    auto model = startModel(true);
    connectTunnel(*model);
    QCOMPARE(model->devices().size(), 1);
    // Held in an optional so that it can be ended early. in_place builds it where it is, as the
    // type cannot be copied or moved.
    std::optional<ReducedMotionDesktop> desktop(std::in_place);
    CardHost host(QStringLiteral("VpnControlCard"), model.get(), model->wireGuard());
    // The setting is read when the host's QML engine starts, so the environment can be put back as
    // soon as the host exists, even before its readiness is checked.
    desktop.reset();
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    host.click(QStringLiteral("devicesDrawerHeader"));
    // One draw and no waiting: with reduced motion the list must have its full height at once,
    // where the test above finds it still growing.
    host.grab();
    QQuickItem *list = host.item(QStringLiteral("devicesList"));
    QCOMPARE(list->height(), list->childItems().first()->implicitHeight());

    // Closing must be just as immediate: after a single draw the list is gone.
    host.click(QStringLiteral("devicesDrawerHeader"));
    host.grab();
    QVERIFY(!host.isShown(QStringLiteral("devicesList")));
}

// Balance and deposit --------------------------------------------------------

void CardsTest::balanceFigures_data()
{
    QTest::addColumn<double>("credit");
    // -1 stands for no pass. 0 would still set one, since the test looks for values from 0 up.
    QTest::addColumn<qint64>("passDays");
    QTest::addColumn<QString>("perkTier");
    QTest::addColumn<QString>("balance");
    QTest::addColumn<QString>("passLine");
    QTest::addColumn<bool>("perkTag");
    // The line expected when there is no active pass, whatever the balance.
    const QString base = QStringLiteral("Base \u00B7 HyperEVM shared balance");
    QTest::newRow("empty account") << 0.0 << qint64(-1) << "none"
                                   << "$0.00 USDC" << base << false;
    // Half a dollar has to be shown with two decimals, so 999.5 reads $999.50. With a pass the
    // days left replace the base line.
    QTest::newRow("half dollar, active pass") << 999.5 << qint64(30) << "none"
                                              << "$999.50 USDC"
                                              << "Pass \u00B7 30d left" << false;
    QTest::newRow("perk unlocked") << 12.5 << qint64(-1) << "personal"
                                   << "$12.50 USDC" << base << true;
}

void CardsTest::balanceFigures()
{
    QFETCH(double, credit);
    QFETCH(qint64, passDays);
    QFETCH(QString, perkTier);
    QFETCH(QString, balance);
    QFETCH(QString, passLine);
    QFETCH(bool, perkTag);
    auto model = startModel(true);
    const QString number = m_account.value(QLatin1String("account_number")).toString();
    if (credit > 0)
        m_harness->sim().creditBalance(number, credit);
    if (passDays >= 0)
        m_harness->sim().setPass(number, true, passDays);
    // The balance and the pass were changed at the service after the model had signed in, so it
    // has to fetch the overview again to see them.
    QCoro::waitFor(model->refreshOverview());
    if (perkTier != QLatin1String("none")) {
        // The simulator never unlocks the perk: the next overview says it has.
        VpnOverview overview;
        overview.ok = true;
        // Everything but the tier is copied from what the model already holds, so the forged reply
        // changes the perk and leaves the balance line as the row expects it.
        overview.balanceUsd = model->balanceUsd();
        overview.balanceMicroUsdc = model->balanceMicroUsdc();
        overview.tokenHint = model->tokenHint();
        overview.pass = model->activePass();
        overview.maxDevices = model->maxDevices();
        overview.regions = model->regions();
        overview.apiPerk = model->apiPerk().value_or(ApiPerkStatus());
        overview.apiPerk->unlockedTier = perkTier;
        // Queued after the first refresh; otherwise that refresh would take this reply, and the
        // second would bring back the simulator's own.
        m_harness->sim().queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview"), 200,
                                    wire::encode(overview));
        QCoro::waitFor(model->refreshOverview());
        // Confirms that the tier arrived, so a missing tag further down is the card's doing and
        // not the reply's.
        QCOMPARE(model->apiPerk().value_or(ApiPerkStatus()).unlockedTier, perkTier);
    }

    CardHost host(QStringLiteral("BalanceAndDepositCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QCOMPARE(host.item(QStringLiteral("balanceText"))->property("text").toString(), balance);
    QCOMPARE(host.item(QStringLiteral("passLine"))->property("text").toString(), passLine);
    // The colour goes with the pass: positive while one runs, muted otherwise.
    QCOMPARE(host.item(QStringLiteral("passLine"))->property("color").value<QColor>(),
             passDays >= 0 ? TarnPalette::positive() : TarnPalette::inkMuted());
    QCOMPARE(host.isShown(QStringLiteral("apiPerkTag")), perkTag);
    // However long the pass line, the deposit button stays inside the card's padding.
    QQuickItem *toggle = host.item(QStringLiteral("depositToggleButton"));
    // Measures the right edge of the button in the card's coordinates. In a card 336 wide it may
    // reach 336 - 11 + 0.5 = 325.5, where the half pixel allows for rounding.
    QVERIFY(toggle->mapToItem(host.card(), QPointF(toggle->width(), 0)).x() <= host.card()->width() - 11 + 0.5);
    QVERIFY(!host.isShown(QStringLiteral("depositQrSheet")));
    // Turns the row's name into a file name: half dollar, active pass becomes
    // balance-half-dollar-active-pass.
    host.save(QStringLiteral("balance-")
              + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
}

void CardsTest::depositSectionStates()
{
    auto model = startModel(true);
    // One failure is queued, so the first request gets it and the retry further down reaches the
    // simulator's normal answer.
    m_harness->sim().queueReply(QStringLiteral("POST"), QStringLiteral("/api/billing/usdc-address"), 500,
                                QByteArrayLiteral("{\"error\":\"unavailable\"}"));
    CardHost host(QStringLiteral("BalanceAndDepositCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    // Looks the button up anew on each call, so the label is the current one.
    auto label = [&] { return host.item(QStringLiteral("depositToggleButton"))->property("label").toString(); };
    QCOMPARE(label(), QStringLiteral("Deposit"));

    host.click(QStringLiteral("depositToggleButton"));
    QVERIFY(model->showDepositSheet());
    QCOMPARE(label(), QStringLiteral("Hide QR"));
    // Exactly one of the three parts (loading, address, unavailable) may be shown at a time. The
    // same three are checked again after the failure.
    QVERIFY(host.isShown(QStringLiteral("depositLoading")));
    QVERIFY(!host.isShown(QStringLiteral("depositAddressDetails")));
    QVERIFY(!host.isShown(QStringLiteral("depositUnavailable")));
    host.save(QStringLiteral("deposit-loading"));

    QTRY_VERIFY_WITH_TIMEOUT(!model->isLoadingDeposit(), flowTimeout);
    QVERIFY(host.isShown(QStringLiteral("depositUnavailable")));
    QVERIFY(!host.isShown(QStringLiteral("depositLoading")));
    QVERIFY(!host.isShown(QStringLiteral("depositAddressDetails")));
    host.save(QStringLiteral("deposit-unavailable"));

    // The retry goes back through the loading state, and the notice about the failure is not left
    // standing beside it.
    host.click(QStringLiteral("retryDepositButton"));
    QVERIFY(host.isShown(QStringLiteral("depositLoading")));
    QTRY_VERIFY_WITH_TIMEOUT(!model->isLoadingDeposit(), flowTimeout);
    QVERIFY2(model->usdcDeposit(), qPrintable(model->errorMessage().value_or(QString())));
    // A copy, because the model fetches again later in this test and may replace its own.
    const UsdcAddressResponse deposit = *model->usdcDeposit();
    QVERIFY(host.isShown(QStringLiteral("depositAddressDetails")));
    QVERIFY(host.isShown(QStringLiteral("depositQrTile")));
    QVERIFY(host.isShown(QStringLiteral("depositAddressWell")));
    QCOMPARE(host.item(QStringLiteral("depositAddressText"))->property("text").toString(), deposit.address);
    // Two decimals here too: a minimum of 5 reads Min $5.00 native USDC.
    QCOMPARE(host.item(QStringLiteral("minimumDeposit"))->property("text").toString(),
             QString::asprintf("Min $%.2f native USDC", deposit.minDepositUsd));
    QQuickItem *qr = host.item(QStringLiteral("depositQrImage"));
    QCOMPARE(qr->size(), QSizeF(104, 104));
    // A point in the margin of the tile, beside the code, which must be white for a scanner to
    // find the code's edge.
    QVERIFY(colourNear(host.pixel(QStringLiteral("depositQrTile"), { 3, 58 }), Qt::white));
    host.save(QStringLiteral("deposit-address"));

    host.click(QStringLiteral("copyAddressButton"));
    QCOMPARE(clipboardText(), deposit.address);
    QCOMPARE(toastOf(*model), QStringLiteral("Deposit address copied."));

    // A new fetch shows only the loading row, though an address is held.
    model->startLoadDepositAddress();
    // Both hold at once here: the old address is still in the model while the new one is being
    // fetched. So the card has to go by the loading state first.
    QVERIFY(model->isLoadingDeposit() && model->usdcDeposit());
    QVERIFY(host.isShown(QStringLiteral("depositLoading")));
    QVERIFY(!host.isShown(QStringLiteral("depositAddressDetails")));
    QVERIFY(!host.isShown(QStringLiteral("depositAddressWell")));
    QTRY_VERIFY_WITH_TIMEOUT(!model->isLoadingDeposit(), flowTimeout);

    host.click(QStringLiteral("depositToggleButton"));
    // The same button closes the section, and its label goes back to the first wording.
    QTRY_VERIFY_WITH_TIMEOUT(!model->showDepositSheet(), flowTimeout);
    QCOMPARE(label(), QStringLiteral("Deposit"));
    QVERIFY(!host.isShown(QStringLiteral("depositQrSheet")));
}

void CardsTest::depositQrTileScansBack()
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    // The tool is optional on a test machine. Without it the test is reported as skipped, not as
    // failed.
    if (zbarimg.isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed; it reads the code back");
    auto model = startModel(true);
    // The address is fetched before the card is made, so the code is there from the first drawing.
    QCoro::waitFor(model->toggleDepositSheet());
    QVERIFY2(model->usdcDeposit(), qPrintable(model->errorMessage().value_or(QString())));
    CardHost host(QStringLiteral("BalanceAndDepositCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    // The tile exactly as drawn at 104 x 104, enlarged so each pixel stays sharp.
    QQuickItem *tile = host.item(QStringLiteral("depositQrTile"));
    const QImage picture = host.grab();
    // Scene coordinates are used directly as picture coordinates, which fits when one logical
    // pixel is one device pixel.
    const QRectF area = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()));
    const QImage drawn = picture.copy(area.toRect());

    // Scaled without smoothing: only pure black and white inside the code's square.
    QQuickItem *code = host.item(QStringLiteral("depositQrImage"));
    const QRect codeArea = code->mapRectToScene(QRectF(0, 0, code->width(), code->height())).toRect();
    // The size is confirmed first: a square that had been rounded to another size could not have
    // been drawn pixel for pixel.
    QCOMPARE(codeArea.size(), QSize(104, 104));
    // QRect's bottom() and right() are the last row and column inside, so the loops include them.
    for (int y = codeArea.top(); y <= codeArea.bottom(); ++y) {
        for (int x = codeArea.left(); x <= codeArea.right(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            // Tolerance 0: a single grey pixel means that the code was smoothed or placed off the
            // pixel grid.
            QVERIFY2(colourNear(colour, Qt::black, 0) || colourNear(colour, Qt::white, 0),
                     qPrintable(QStringLiteral("%1 at %2,%3").arg(colour.name()).arg(x).arg(y)));
        }
    }
    const QString file = QDir(QDir::tempPath()).filePath(QStringLiteral("tarn-cards-qr-tile.png"));
    // Enlarged four times by repeating pixels, so the modules get bigger without new shades
    // appearing.
    QVERIFY(drawn.scaled(drawn.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(file));

    QProcess zbar;
    // With --raw the tool prints only the data, without the name of the symbology in front, and -q
    // leaves out its statistics. The line break at the end is trimmed off before the comparison.
    zbar.start(zbarimg, { QStringLiteral("--raw"), QStringLiteral("-q"), file });
    QVERIFY(zbar.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), model->usdcDeposit()->address);
    QFile::remove(file);
}

void CardsTest::depositAddressEdgeCases_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    // 42 characters, 0x and 40 hex digits: the longest that the test below expects to fit.
    QTest::newRow("fits on its line") << QStringLiteral("0x0123456789abcdef0123456789abcdef01234567") << true;
    // Another chain's address: letters and digits, longer than the line.
    QTest::newRow("too long for the line") << QStringLiteral("T").repeated(120) << true;
    // Well formed but for its length, so it is the length that must make the model refuse it.
    QTest::newRow("longer than any address") << QStringLiteral("T").repeated(3000) << false;
}

void CardsTest::depositAddressEdgeCases()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    const qsizetype length = address.size();
    auto model = startModel(true);
    UsdcAddressResponse reply;
    reply.address = address;
    reply.minDepositUsd = 5;
    // Waits for the request that opening the sheet sends, so the address of the row takes the
    // place of the simulator's own.
    m_harness->sim().queueReply(QStringLiteral("POST"), QStringLiteral("/api/billing/usdc-address"), 200,
                                wire::encode(reply));
    QCoro::waitFor(model->toggleDepositSheet());
    if (!valid) {
        // Refused whole: nothing shown, copied or drawn as a code.
        QCOMPARE(model->usdcDeposit(), std::nullopt);
        QCOMPARE(model->errorMessage(), QStringLiteral("The service sent a deposit address that is not valid."));
        // No card is made in this row, as there is no address that it could show.
        return;
    }
    QVERIFY2(model->usdcDeposit(), qPrintable(model->errorMessage().value_or(QString())));
    QCOMPARE(model->usdcDeposit()->address, reply.address);

    CardHost host(QStringLiteral("BalanceAndDepositCard"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));
    QVERIFY(host.isShown(QStringLiteral("depositQrTile")));
    QVERIFY(host.isShown(QStringLiteral("minimumDeposit")));
    QVERIFY(host.isShown(QStringLiteral("copyAddressButton")));

    // One line, cut in the middle when it does not fit.
    QQuickItem *line = host.item(QStringLiteral("depositAddressText"));
    // The rows have 42 and 120 characters, so the first is shown whole and the second is
    // shortened.
    const bool fits = length <= 42;
    QCOMPARE(line->property("fits").toBool(), fits);
    // Less than two line heights, which proves that a long address was not wrapped. The font is
    // taken from the item, so the limit follows its size.
    QVERIFY(line->height() < 2 * QFontMetricsF(line->property("font").value<QFont>()).height());
    host.save(QStringLiteral("deposit-address-") + QString::number(length));

    host.click(QStringLiteral("copyAddressButton"));
    // The clipboard must hold the whole address even where the line shows it cut.
    QCOMPARE(clipboardText(), reply.address);
}

// API developer card ---------------------------------------------------------

void CardsTest::apiCardCopiesExports()
{
    // The override moves the service client, never the gateway lines.
    qputenv("TARN_API_BASE", m_harness->sim().baseUrl().toUtf8());
    auto model = startModel(false);
    // The override is needed only while the model starts, and is removed at once so that later
    // tests in the same process do not see it.
    qunsetenv("TARN_API_BASE");
    CardHost host(QStringLiteral("SummitApiDevBar"), model.get(), model->wireGuard());
    QVERIFY2(host.isReady(), qPrintable(host.errors()));

    const QString origin = QString::fromLatin1(tarn::build::apiOrigin);
    // Makes sure that the built-in origin is not a local address, so the lines below could not
    // match if the card had used the simulator's URL.
    QVERIFY(!origin.contains(QLatin1String("127.0.0.1")));
    QCOMPARE(host.item(QStringLiteral("openAiCodeLine"))->property("text").toString(),
             QStringLiteral("OPENAI_BASE_URL=") + origin + QStringLiteral("/v1"));
    QCOMPARE(host.item(QStringLiteral("anthropicCodeLine"))->property("text").toString(),
             QStringLiteral("ANTHROPIC_BASE_URL=") + origin);
    host.save(QStringLiteral("api-developer"));

    host.click(QStringLiteral("copyExportsButton"));
    // Both lines are filled by one arg() call, which replaces each %1. Only the first address ends
    // in /v1, as in the two lines on the card.
    QCOMPARE(clipboardText(),
             QStringLiteral("export OPENAI_BASE_URL=\"%1/v1\"\nexport ANTHROPIC_BASE_URL=\"%1\"").arg(origin));
    QCOMPARE(toastOf(*model), QStringLiteral("Shell exports copied."));
}

// The whole panel ------------------------------------------------------------

void CardsTest::wholePanelJourney()
{
    auto model = startModel(false);
    // One panel lives through the whole journey, so the state it keeps carries over from one step
    // to the next, unlike in the tests of single cards.
    auto host = CardHost::panel(model.get(), model->wireGuard());
    QVERIFY2(host->isReady(), qPrintable(host->errors()));
    host->save(QStringLiteral("panel-signed-out"));

    // A new account, its number shown and copied.
    host->click(QStringLiteral("generateNumberButton"));
    QTRY_VERIFY_WITH_TIMEOUT(model->newlyGeneratedToken().has_value(), flowTimeout);
    const QString token = *model->newlyGeneratedToken();
    // The number is in the model first, and the panel then swaps in the card that shows it. So the
    // item is waited for until it exists.
    QTRY_VERIFY_WITH_TIMEOUT(host->item(QStringLiteral("newAccountNumber")), flowTimeout);
    QCOMPARE(host->item(QStringLiteral("newAccountNumber"))->property("text").toString(), token);
    host->click(QStringLiteral("copyAccountNumberButton"));
    QCOMPARE(clipboardText(), token);
    host->save(QStringLiteral("panel-new-account"));

    // A region picked, then connected with the fake wg-quick.
    const QString picked = model->regions().at(1).id;
    host->click(QStringLiteral("regionTile_") + picked);
    QTRY_COMPARE_WITH_TIMEOUT(model->selectedRegionId(), picked, flowTimeout);
    // The button stays busy while the model still loads the new account.
    QTRY_VERIFY_WITH_TIMEOUT(!model->isSubmittingAuth() && !model->isLoading(), flowTimeout);
    host->click(QStringLiteral("connectHeroButton"));
    QVERIFY(model->isLoading());
    // Registration ends the first loading; the tunnel comes up after it.
    QTRY_VERIFY_WITH_TIMEOUT(model->wireGuard()->state().isConnected() || model->errorMessage(), flowTimeout);
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->errorMessage().value_or(QString())));
    QCOMPARE(model->wireGuard()->state().regionId(), picked);

    // The devices, listed.
    QTRY_VERIFY_WITH_TIMEOUT(host->isShown(QStringLiteral("devicesDrawer")), flowTimeout);
    host->click(QStringLiteral("devicesDrawerHeader"));
    // The id is known only now, since the device was registered while connecting.
    const QString deviceId = model->devices().first().id;
    QTRY_VERIFY_WITH_TIMEOUT(host->isShown(QStringLiteral("deviceRow_") + deviceId), flowTimeout);

    // The deposit QR, and the shell exports.
    host->click(QStringLiteral("depositToggleButton"));
    // An address alone is not enough, because the card shows the loading row for as long as a
    // fetch is running.
    QTRY_VERIFY_WITH_TIMEOUT(model->usdcDeposit().has_value() && !model->isLoadingDeposit(), flowTimeout);
    QVERIFY(host->isShown(QStringLiteral("depositQrTile")));
    host->click(QStringLiteral("copyExportsButton"));
    // Compared with the model's own text; the exact wording is checked in the test of the API
    // card.
    QCOMPARE(clipboardText(), model->shellExports());
    QCOMPARE(toastOf(*model), QStringLiteral("Shell exports copied."));
    host->save(QStringLiteral("panel-journey-end"));
}

// Makes an application object with a GUI, which the windows, the key presses and the clipboard
// need.
QTEST_MAIN(CardsTest)
#include "tst_cards.moc"
