// The app on sway with waybar's tray, as a person uses it: the icon, a click
// that opens the panel, the keyboard on it, a sign-in and a sign-out that
// leave the footer clear. sway ignores where a window asks to be, so the
// panel's place is checked for being on the screen, not near the click.
#include "DesktopTest.h"
#include "PanelPicture.h"
#include "SwayDesktop.h"
#include "TarnPalette.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace panelpicture;

namespace {

constexpr int settleMs = 20000;

} // namespace

class SwayDesktopTest : public DesktopTest<SwayDesktop>
{
    Q_OBJECT

private Q_SLOTS:
    void clickOpensThePanelAndTheKeyboardIsOnIt();
};

void SwayDesktopTest::clickOpensThePanelAndTheKeyboardIsOnIt()
{
    const QString account = m_sim->createAccount().value(u"account_number"_s).toString();
    QVERIFY(!account.isEmpty());
    QVERIFY(m_desktop->startApp(m_sim->baseUrl()));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->registeredItems().size(), 1, settleMs);
    std::optional<QPoint> icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = m_desktop->iconCentre()).has_value(), settleMs);
    QVERIFY(saveRender(m_desktop->screenshot().copy(0, 0, SwayDesktop::width, 60), u"desktop-sway-tray"_s));

    // A click opens the panel, wholly on the screen, with the keyboard on it.
    QVERIFY(m_desktop->click(*icon, 1));
    std::optional<SwayDesktop::Window> panel;
    QTRY_VERIFY_WITH_TIMEOUT((panel = m_desktop->panelWindow()).has_value(), settleMs);
    QTRY_VERIFY_WITH_TIMEOUT((panel = m_desktop->panelWindow()) && panel->focused, settleMs);
    const QRect screen(0, 0, SwayDesktop::width, SwayDesktop::height);
    QVERIFY2(screen.contains(panel->rect),
             qPrintable(u"panel at %1,%2 %3x%4"_s.arg(panel->rect.x())
                            .arg(panel->rect.y())
                            .arg(panel->rect.width())
                            .arg(panel->rect.height())));
    QTest::qWait(500);
    QImage shot = m_desktop->screenshot();
    QVERIFY(saveRender(shot.copy(panel->rect), u"desktop-sway-panel"_s));
    QVERIFY2(footerProblem(shot, panel->rect).isEmpty(), qPrintable(footerProblem(shot, panel->rect)));

    // Typed digits land in the account field: Return signs in with them.
    QVERIFY(m_desktop->type(digitsOf(account), u"Return"_s));
    const bool sent = QTest::qWaitFor(
        [&] { return m_sim->requestsTo(u"POST"_s, u"/api/auth/token-login"_s).size() == 1; }, settleMs);
    QVERIFY(saveRender(m_desktop->screenshot().copy(panel->rect), u"desktop-sway-typed"_s));
    QVERIFY2(sent, "no sign-in with the typed number");
    const QString body = m_sim->requestsTo(u"POST"_s, u"/api/auth/token-login"_s).first()[u"body"].toString();
    QVERIFY2(digitsOf(body).contains(digitsOf(account)), qPrintable(body));

    // Signed in, the panel is taller; the footer stays whole and clear.
    QString problem;
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = m_desktop->panelWindow())
            && footerChips(shot = m_desktop->screenshot(), panel->rect, TarnPalette::panel()).size() == 2,
        settleMs);
    QTest::qWait(500);
    panel = m_desktop->panelWindow();
    shot = m_desktop->screenshot();
    QVERIFY(saveRender(shot.copy(panel->rect), u"desktop-sway-signed-in"_s));
    QVERIFY(screen.contains(panel->rect));
    problem = footerProblem(shot, panel->rect);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Sign out: the second chip of the footer. The panel shrinks back.
    const QList<QRect> chips = footerChips(shot, panel->rect, TarnPalette::panel());
    QVERIFY(m_desktop->click(chips.at(1).center(), 1));
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = m_desktop->panelWindow())
            && footerChips(shot = m_desktop->screenshot(), panel->rect, TarnPalette::panel()).isEmpty(),
        settleMs);
    QTest::qWait(500);
    panel = m_desktop->panelWindow();
    QVERIFY(panel);
    shot = m_desktop->screenshot();
    QVERIFY(saveRender(shot.copy(panel->rect), u"desktop-sway-signed-out"_s));
    QVERIFY(screen.contains(panel->rect));
    problem = footerProblem(shot, panel->rect);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Escape closes the panel.
    QVERIFY(m_desktop->key(u"Escape"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->panelWindow().has_value(), settleMs);
}

QTEST_MAIN(SwayDesktopTest)
#include "tst_sway_desktop.moc"
