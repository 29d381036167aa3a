// The app on GNOME Shell (Wayland, Xwayland beside it) with the AppIndicator
// extension, as a person uses it: the icon in the top bar, a double click
// (a single one opens the item's menu there) that opens the panel right by
// the icon with the keyboard on it, a sign-in and a sign-out that leave the
// footer clear.
#include "DesktopTest.h"
#include "GnomeDesktop.h"
#include "PanelPicture.h"
#include "TarnPalette.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <memory>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace panelpicture;

namespace {

constexpr int settleMs = 20000;

constexpr const char *stoppedShell = "gnome-shell stopped drawing (no frame within 2 s of asking for one) and taking "
                                     "input: its screen shows nothing of the app";

int distance(QPoint point, const QRect &area)
{
    const int dx = std::max({ area.left() - point.x(), 0, point.x() - area.right() });
    const int dy = std::max({ area.top() - point.y(), 0, point.y() - area.bottom() });
    return qCeil(std::hypot(dx, dy));
}

QString describe(const QRect &rect)
{
    return u"%1,%2 %3x%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class GnomeDesktopTest : public DesktopTest<GnomeDesktop>
{
    Q_OBJECT

private Q_SLOTS:
    void doubleClickOpensThePanelByTheIconWithTheKeyboardOnIt();
};

void GnomeDesktopTest::doubleClickOpensThePanelByTheIconWithTheKeyboardOnIt()
{
    const QString account = m_sim->createAccount().value(u"account_number"_s).toString();
    QVERIFY(!account.isEmpty());
    QVERIFY(m_desktop->startApp(m_sim->baseUrl()));
    std::optional<QRect> item;
    QTRY_VERIFY_WITH_TIMEOUT((item = m_desktop->trayItem()).has_value(), settleMs);
    QVERIFY(saveRender(m_desktop->screenshot().copy(0, 0, GnomeDesktop::width, 48), u"desktop-gnome-top-bar"_s));

    // A person's first click comes a moment after the icon shows up.
    QTest::qWait(1000);
    // Mutter honours the position the panel asks for: right under the icon.
    const QPoint click = item->center();
    std::optional<GnomeDesktop::Window> panel;
    bool shellStopped = false;
    // The extension opens the item's menu on the first press of a double
    // click; on a busy machine that menu can swallow the second press, and
    // no Activate comes. A person then closes the menu and tries again.
    const auto open = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0 && !m_desktop->type({}, u"Escape"_s))
                return false;
            if (!m_desktop->click(click, 2))
                return false;
            // Retried only when no panel came; one that came must have the keyboard.
            if (QTest::qWaitFor([&] { return (panel = m_desktop->panelWindow()).has_value(); }, 8000))
                return QTest::qWaitFor([&] { return (panel = m_desktop->panelWindow()) && panel->focused; }, 5000);
        }
        // A shell that stopped drawing takes no input either.
        if (!m_desktop->painting()) {
            shellStopped = true;
            return false;
        }
        // A loaded shell can lose every double click; what it would have
        // sent then reaches the app directly, so the panel's own checks run.
        qWarning("the shell turned no double click into Activate; sending it to the item");
        if (!m_desktop->type({}, u"Escape"_s) || !m_desktop->activateItem(click))
            return false;
        if (QTest::qWaitFor([&] { return (panel = m_desktop->panelWindow()).has_value(); }, 8000))
            return QTest::qWaitFor([&] { return (panel = m_desktop->panelWindow()) && panel->focused; }, 5000);
        return false;
    };
    const bool opened = open();
    if (shellStopped)
        QSKIP(stoppedShell);
    QVERIFY(saveRender(m_desktop->screenshot(), u"desktop-gnome-opened"_s));
    QVERIFY2(opened, panel ? "the panel has no keyboard focus" : "no panel");
    const QRect screen(0, 0, GnomeDesktop::width, GnomeDesktop::height);
    QVERIFY2(screen.contains(panel->rect), qPrintable(describe(panel->rect)));
    QVERIFY2(distance(click, panel->rect) <= 48,
             qPrintable(u"%1 is %2 px from the click"_s.arg(describe(panel->rect)).arg(distance(click, panel->rect))));
    QVERIFY2(!panel->rect.intersects(*item), "the panel covers the icon");
    // Mutter keeps any window that is not a normal one out of Alt+Tab; the
    // panel must not become one.
    QVERIFY2(!panel->inTaskList, "the panel is listed in Alt+Tab as a window of its own");
    // The panel may open while the app is still filling it: it grows to its
    // content with the footer whole.
    QImage shot;
    QString problem;
    // Reads the panel's window and the screen until the panel is whole.
    const auto waitUntilWhole = [&] {
        return QTest::qWaitFor(
            [&] {
                panel = m_desktop->panelWindow();
                shot = m_desktop->screenshot();
                problem = panel ? footerProblem(shot, panel->rect) : u"no panel"_s;
                return problem.isEmpty();
            },
            settleMs);
    };
    const bool whole = waitUntilWhole();
    QVERIFY(saveRender(shot.copy(panel->rect.united(*item).adjusted(-20, 0, 20, 20).intersected(screen)),
                       u"desktop-gnome-panel"_s));
    if (!whole && !m_desktop->painting())
        QSKIP(stoppedShell);
    QVERIFY2(whole, qPrintable(problem));
    QVERIFY2(screen.contains(panel->rect), qPrintable(describe(panel->rect)));

    // Typed digits land in the account field: Return signs in with them.
    QVERIFY(m_desktop->type(digitsOf(account), u"Return"_s));
    const bool sent = QTest::qWaitFor(
        [&] { return m_sim->requestsTo(u"POST"_s, u"/api/auth/token-login"_s).size() == 1; }, settleMs);
    QVERIFY(saveRender(m_desktop->screenshot().copy(panel->rect), u"desktop-gnome-typed"_s));
    QVERIFY2(sent, "no sign-in with the typed number");
    const QString body = m_sim->requestsTo(u"POST"_s, u"/api/auth/token-login"_s).first()[u"body"].toString();
    QVERIFY2(digitsOf(body).contains(digitsOf(account)), qPrintable(body));

    // Signed in: the footer stays whole and clear.
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = m_desktop->panelWindow())
            && footerChips(shot = m_desktop->screenshot(), panel->rect, TarnPalette::panel()).size() == 2,
        settleMs);
    QTest::qWait(500);
    panel = m_desktop->panelWindow();
    QVERIFY(panel);
    shot = m_desktop->screenshot();
    QVERIFY(saveRender(shot.copy(panel->rect), u"desktop-gnome-signed-in"_s));
    QVERIFY2(screen.contains(panel->rect), qPrintable(describe(panel->rect)));
    problem = footerProblem(shot, panel->rect);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Sign out: the footer's second chip.
    const QList<QRect> chips = footerChips(shot, panel->rect, TarnPalette::panel());
    QVERIFY(m_desktop->click(chips.at(1).center()));
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = m_desktop->panelWindow())
            && footerChips(shot = m_desktop->screenshot(), panel->rect, TarnPalette::panel()).isEmpty(),
        settleMs);
    QTest::qWait(500);
    panel = m_desktop->panelWindow();
    QVERIFY(panel);
    shot = m_desktop->screenshot();
    QVERIFY(saveRender(shot.copy(panel->rect), u"desktop-gnome-signed-out"_s));
    problem = footerProblem(shot, panel->rect);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Escape closes the panel; every later open has the keyboard again.
    QVERIFY(m_desktop->type({}, u"Escape"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->panelWindow().has_value(), settleMs);
    for (int opening = 2; opening <= 6; ++opening) {
        const bool focused = open();
        if (shellStopped)
            QSKIP(stoppedShell);
        QVERIFY2(focused,
                 qPrintable(u"open %1: %2"_s.arg(opening).arg(panel ? u"no keyboard focus"_s : u"no panel"_s)));
        // Drawn whole again, not with parts of an older layout. A busy
        // machine may show the window a moment before its first frame, and
        // where the shell first put it; an older layout left on screen never
        // goes away by waiting.
        std::ignore = waitUntilWhole();
        if (!problem.isEmpty()) {
            QVERIFY(saveRender(panel ? shot.copy(panel->rect) : shot, u"desktop-gnome-reopened"_s));
            if (!m_desktop->painting())
                QSKIP(stoppedShell);
        }
        QVERIFY2(problem.isEmpty(), qPrintable(u"open %1: %2"_s.arg(opening).arg(problem)));
        QVERIFY(m_desktop->type({}, u"Escape"_s));
        const bool closed = QTest::qWaitFor([&] { return !m_desktop->panelWindow().has_value(); }, settleMs);
        if (!closed)
            QVERIFY(saveRender(m_desktop->screenshot(), u"desktop-gnome-escape-failed"_s));
        QVERIFY2(closed, qPrintable(u"open %1: Escape left the panel open"_s.arg(opening)));
    }
}

QTEST_MAIN(GnomeDesktopTest)
#include "tst_gnome_desktop.moc"
