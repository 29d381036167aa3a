/*
 * Compares the rectangles of the panel's controls, in window coordinates, to catch layout that
 * shifts or overflows. One test maps the controls before a notice, while it shows and once it has
 * gone, and fails with a list of the differences. The other brings the panel into a given state
 * and checks the controls of the visible cards against the items around them. Both grab the host
 * before they measure. The harness lives from init() to cleanup(), while model and host are locals
 * of the test and so are gone before it.
 */
#include "CardHost.h"
#include "ModelHarness.h"
#include "PanelCases.h"
#include "RenderCheck.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QQuickItem>
#include <QTest>

#include <map>
#include <memory>

namespace {

// In milliseconds. The wait ends as soon as its condition holds, so a generous limit costs time
// only on failure, but it has to outlast the notice.
constexpr int flowTimeout = 15000;

// Object names to look up. A card that is absent or hidden is skipped, so one renamed in the panel
// must be renamed here to stay checked.
const QStringList cardNames
    = { QStringLiteral("newAccountTokenCard"), QStringLiteral("anonymousAuthCard"), QStringLiteral("vpnControlCard"),
        QStringLiteral("balanceAndDepositCard"), QStringLiteral("summitApiDevBar") };

// A null item counts as shown, since the loop never runs; both callers test for null first.
bool isShownInScene(const QQuickItem *item)
{
    // Opacity is not inherited in the value Qt Quick returns: an item at opacity 1 inside a parent
    // at 0 cannot be seen, so the ancestors are asked too.
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0)
            return false;
    }
    return true;
}

// Everything a pointer or the keyboard can act on: buttons, switches, fields.
bool isControl(const QQuickItem *item)
{
    // The classes are matched by name, base classes included, so no header of theirs is needed.
    // The last test adds whatever else the Tab key can reach.
    return item->inherits("TactileControl") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")
        || item->activeFocusOnTab();
}

void collectControls(QQuickItem *item, QList<QQuickItem *> &controls)
{
    // A hidden item ends the walk for its whole subtree.
    if (!item || !isShownInScene(item))
        return;
    if (isControl(item))
        controls.append(item);
    // The children of a control are visited as well, so a text input nested in another control is
    // listed on its own.
    for (QQuickItem *child : item->childItems())
        collectControls(child, controls);
}

// An item counts as inside itself. A null ancestor matches nothing, so without a banner
// controlPlaces() keeps every control it collected.
bool isInside(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (const QQuickItem *at = item; at; at = at->parentItem()) {
        if (at == ancestor)
            return true;
    }
    return false;
}

QString describe(const QQuickItem *item)
{
    // An item without a text property gives an invalid QVariant, which prints as empty quotes.
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(item->objectName(), item->property("text").toString(),
             QString::fromLatin1(item->metaObject()->className()));
}

// Where each control outside the banner sits in the window.
std::map<QQuickItem *, QRectF> controlPlaces(CardHost &host)
{
    // The picture is not used; the grab comes first so that the places are read after a render,
    // not before it.
    host.grab();
    QList<QQuickItem *> controls;
    collectControls(host.root(), controls);
    // The banner's own controls come and go with the notice and would be reported as differences,
    // so they are left out.
    QQuickItem *banner = host.item(QStringLiteral("statusBanner"));
    // The keys are the live items, so two maps can be compared only while the same host exists. An
    // item that was destroyed and made again counts as gone.
    std::map<QQuickItem *, QRectF> places;
    for (QQuickItem *control : std::as_const(controls)) {
        if (!isInside(control, banner))
            places[control] = control->mapRectToScene(control->boundingRect());
    }
    return places;
}

// Compares whole rectangles, though the message gives y alone: a control that only grew wider is
// reported with the same y twice. QRectF compares with a small tolerance, so floating-point noise
// passes.
QString movedControls(const std::map<QQuickItem *, QRectF> &before, const std::map<QQuickItem *, QRectF> &after)
{
    QStringList moved;
    for (const auto &[control, place] : before) {
        const auto now = after.find(control);
        if (now == after.end())
            moved.append(describe(control) + QStringLiteral(" went away"));
        else if (now->second != place)
            moved.append(QStringLiteral("%1 moved from y %2 to y %3")
                             .arg(describe(control))
                             .arg(place.y())
                             .arg(now->second.y()));
    }
    // The loop sees only controls that were there before, so a new one shows up through the count:
    // 5 before and 6 after is reported even if none of the 5 moved.
    if (after.size() != before.size())
        moved.append(QStringLiteral("%1 controls before, %2 after").arg(before.size()).arg(after.size()));
    // An empty string means that nothing moved, which is what the tests verify.
    return moved.join(QStringLiteral("; "));
}

} // namespace

// The panel holds still under the pointer, and keeps every control inside
// the card it belongs to.
class PanelStillnessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void noticeMovesNoControl_data();
    void noticeMovesNoControl();
    void everyControlLiesWithinItsCard_data();
    void everyControlLiesWithinItsCard();

private:
    // Made afresh for each data row, so an account stored by one row does not reach the next
    // through the harness.
    std::unique_ptr<ModelHarness> m_harness;
};

void PanelStillnessTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    // Without a running simulator the tests are reported as skipped, not failed.
    if (!m_harness->sim().isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
}

void PanelStillnessTest::cleanup()
{
    m_harness.reset();
}

void PanelStillnessTest::noticeMovesNoControl_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("notice");
    QTest::newRow("signed in") << true << QStringLiteral("Signed in.");
    QTest::newRow("connected") << true << QStringLiteral("Encrypted via Tokyo.");
    QTest::newRow("signed out") << false << QStringLiteral("Account number copied.");
}

void PanelStillnessTest::noticeMovesNoControl()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, notice);
    // Stored before the model starts, so that the account is already there when the model comes
    // up.
    if (signedIn)
        m_harness->storeSignedInAccount();
    ModelHarness::Options options;
    options.fakeNoticeClock = false;
    auto model = m_harness->startModel(options);
    auto host = CardHost::panel(model.get(), model->wireGuard());
    QVERIFY2(host->isReady(), qPrintable(host->errors()));
    const auto before = controlPlaces(*host);
    // A panel with few or no controls would pass the comparisons with nothing to compare, so at
    // least four are required.
    QVERIFY(before.size() > 3);

    // The notice comes on the model's own timer and goes on it.
    model->showToast(notice);
    const auto shown = controlPlaces(*host);
    // Stillness proves something only if the banner really is on screen, with this row's text in
    // it.
    QVERIFY(host->isShown(QStringLiteral("statusBanner")));
    QCOMPARE(host->item(QStringLiteral("bannerMessage"))->property("text").toString(), notice);
    // The row's tag names the picture, with spaces made hyphens: "signed in" ends the name as
    // "signed-in".
    rendercheck::save(host->grab(),
                      QStringLiteral("panel-notice-over-header-")
                          + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    const QString movedWhileShown = movedControls(before, shown);
    QVERIFY2(movedWhileShown.isEmpty(), qPrintable(movedWhileShown));

    // The macro runs the event loop while it waits, which lets the model's timer fire.
    QTRY_VERIFY_WITH_TIMEOUT(!model->toastMessage().has_value(), flowTimeout);
    const auto gone = controlPlaces(*host);
    QVERIFY(!host->isShown(QStringLiteral("statusBanner")));
    // Compared with the first map, not the one taken during the notice, so the panel must be back
    // exactly where it began.
    const QString movedWhenGone = movedControls(before, gone);
    QVERIFY2(movedWhenGone.isEmpty(), qPrintable(movedWhenGone));
}

void PanelStillnessTest::everyControlLiesWithinItsCard_data()
{
    panelcases::addRows();
}

void PanelStillnessTest::everyControlLiesWithinItsCard()
{
    QFETCH(PanelCase, state);
    auto model = panelcases::startModel(*m_harness, state);
    // The helpers return a description of what went wrong, empty on success. The model is brought
    // into the state first, then the panel is built on it and brought along.
    const QString modelProblem = panelcases::bringModel(*model, state);
    QVERIFY2(modelProblem.isEmpty(), qPrintable(modelProblem));
    auto host = CardHost::panel(model.get(), model->wireGuard());
    QVERIFY2(host->isReady(), qPrintable(host->errors()));
    const QString panelProblem = panelcases::bringPanel(*host, *model, state);
    QVERIFY2(panelProblem.isEmpty(), qPrintable(panelProblem));
    // This state is raised only now, with the panel already up. The sign-in is waited for to its
    // end, and the check makes sure that there is an error to show.
    if (state == PanelCase::ErrorBanner) {
        QCoro::waitFor(model->signIn(QStringLiteral("0000-0000-0000-0000")));
        QVERIFY(model->errorMessage().has_value());
    }
    host->grab();

    int checked = 0;
    for (const QString &name : cardNames) {
        QQuickItem *card = host->item(name);
        if (!card || !isShownInScene(card))
            continue;
        QList<QQuickItem *> controls;
        collectControls(card, controls);
        for (QQuickItem *control : std::as_const(controls)) {
            // Inside every box that holds it, up to the card: a row that
            // overflows pushes its last control over its own border.
            const QRectF place = control->mapRectToScene(control->boundingRect());
            // Should the card itself be a control, the walk starts above it and runs to the root;
            // otherwise it stops at the card.
            for (QQuickItem *box = control->parentItem(); box; box = box->parentItem()) {
                // Both rectangles are in scene coordinates. With the slack below, a box ending at
                // x 110 accepts a control that ends at 110.4 and refuses one at 110.6.
                const QRectF bounds = box->mapRectToScene(box->boundingRect());
                // Half a point for the rounding of fractional layouts.
                QVERIFY2(bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(place),
                         qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 lies outside %6 at %7,%8 %9x%10 in %11")
                                        .arg(describe(control))
                                        .arg(place.x())
                                        .arg(place.y())
                                        .arg(place.width())
                                        .arg(place.height())
                                        .arg(describe(box))
                                        .arg(bounds.x())
                                        .arg(bounds.y())
                                        .arg(bounds.width())
                                        .arg(bounds.height())
                                        .arg(name)));
                // The break comes after the check, so the card's own bounds are tested too.
                if (box == card)
                    break;
            }
            ++checked;
        }
    }
    // Fails if no listed card was visible or none held a control, since the loops would then have
    // checked nothing.
    QVERIFY(checked > 0);
}

QTEST_MAIN(PanelStillnessTest)
#include "tst_panel_stillness.moc"
