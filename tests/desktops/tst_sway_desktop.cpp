// The app on sway with waybar's tray, as a person uses it: the icon, a click
// that opens the panel, the keyboard on it, a sign-in and a sign-out that
// leave the footer clear. sway ignores where a window asks to be, so the
// panel's place is checked for being on the screen, not near the click.
#include "SimulatorProcess.h"
#include "SwayDesktop.h"
#include "TarnPalette.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int settleMs = 20000;
// The footer: 28-high chips with 9 px above and below, a rule above that.
constexpr int footerHeight = 46;

void saveRender(const QImage &image, const QString &name)
{
    const QDir renders(QDir(testsupport::buildDirectory()).filePath(u"renders"_s));
    renders.mkpath(u"."_s);
    QVERIFY(image.save(renders.filePath(name + u".png"_s)));
}

bool near(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green())
        + std::abs(qBlue(pixel) - colour.blue())
        <= 6;
}

// The share of a row's pixels inside the window that are near a colour.
double rowShare(const QImage &shot, const QRect &window, int y, const QColor &colour)
{
    int hits = 0;
    for (int x = window.left() + 1; x < window.right(); ++x)
        hits += near(shot.pixel(x, y), colour) ? 1 : 0;
    return double(hits) / (window.width() - 2);
}

// The footer sits whole at the window's bottom with its rule above it, and
// nothing of a card shows in its top margin.
QString footerProblem(const QImage &shot, const QRect &window)
{
    const int rule = window.bottom() - footerHeight;
    if (rowShare(shot, window, rule, TarnPalette::hairlineStrong()) < 0.95)
        return u"no rule above the footer at y=%1"_s.arg(rule);
    for (int y = rule + 1; y < rule + 8; ++y) {
        if (rowShare(shot, window, y, TarnPalette::roomDeep()) < 0.95)
            return u"something is drawn over the footer at y=%1"_s.arg(y);
    }
    return {};
}

// The chips of the footer's row, left to right, by their fill (read above
// their labels).
QList<QRect> footerChips(const QImage &shot, const QRect &window, const QColor &fill)
{
    const int y = window.bottom() - footerHeight + 15;
    QList<QRect> chips;
    int start = -1;
    for (int x = window.left(); x <= window.right() + 1; ++x) {
        const bool inside = x <= window.right() && near(shot.pixel(x, y), fill);
        if (inside && start < 0)
            start = x;
        if (!inside && start >= 0) {
            if (x - start > 20)
                chips.append(QRect(start, y - 10, x - start, 20));
            start = -1;
        }
    }
    return chips;
}

QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits;
}

} // namespace

class SwayDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void clickOpensThePanelAndTheKeyboardIsOnIt();

private:
    std::unique_ptr<SimulatorProcess> m_sim;
    std::unique_ptr<SwayDesktop> m_desktop;
};

void SwayDesktopTest::initTestCase()
{
    const QStringList missing = SwayDesktop::missingPrograms();
    if (!missing.isEmpty())
        QSKIP(qPrintable(u"not installed: "_s + missing.join(u", "_s)));
}

void SwayDesktopTest::init()
{
    m_sim = std::make_unique<SimulatorProcess>();
    if (!m_sim->isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
    m_desktop = std::make_unique<SwayDesktop>();
    const QString problem = m_desktop->start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void SwayDesktopTest::cleanup()
{
    if (m_desktop && QTest::currentTestFailed())
        qWarning().noquote() << "the app said:" << m_desktop->appOutput();
    m_desktop.reset();
    m_sim.reset();
}

void SwayDesktopTest::clickOpensThePanelAndTheKeyboardIsOnIt()
{
    const QString account = m_sim->createAccount().value(u"account_number"_s).toString();
    QVERIFY(!account.isEmpty());
    QVERIFY(m_desktop->startApp(m_sim->baseUrl()));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->registeredItems().size(), 1, settleMs);
    std::optional<QPoint> icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = m_desktop->iconCentre()).has_value(), settleMs);
    saveRender(m_desktop->screenshot().copy(0, 0, SwayDesktop::width, 60), u"desktop-sway-tray"_s);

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
    saveRender(shot.copy(panel->rect), u"desktop-sway-panel"_s);
    QVERIFY2(footerProblem(shot, panel->rect).isEmpty(), qPrintable(footerProblem(shot, panel->rect)));

    // Typed digits land in the account field: Return signs in with them.
    QVERIFY(m_desktop->type(digitsOf(account), u"Return"_s));
    const bool sent = testsupport::waitUntil(
        [&] { return m_sim->requestsTo(u"POST"_s, u"/api/auth/token-login"_s).size() == 1; }, settleMs);
    saveRender(m_desktop->screenshot().copy(panel->rect), u"desktop-sway-typed"_s);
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
    saveRender(shot.copy(panel->rect), u"desktop-sway-signed-in"_s);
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
    saveRender(shot.copy(panel->rect), u"desktop-sway-signed-out"_s);
    QVERIFY(screen.contains(panel->rect));
    problem = footerProblem(shot, panel->rect);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Escape closes the panel.
    QVERIFY(m_desktop->key(u"Escape"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->panelWindow().has_value(), settleMs);
}

QTEST_MAIN(SwayDesktopTest)
#include "tst_sway_desktop.moc"
