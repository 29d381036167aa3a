#include "AccessibleDesktop.h"
#include "ModelHarness.h"
#include "PanelWindow.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// Debian's interpreter, where python3-pyatspi installs.
const QString python = QStringLiteral("/usr/bin/python3");
constexpr int flowTimeout = 15000;

// Roles a user acts on; each must carry a name.
const QStringList controlRoles = {
    QStringLiteral("push button"),   QStringLiteral("check box"), QStringLiteral("radio button"),
    QStringLiteral("toggle button"), QStringLiteral("text"),      QStringLiteral("entry"),
    QStringLiteral("link"),          QStringLiteral("list item"),
};

} // namespace

// The panel as a screen reader meets it: its accessible tree over AT-SPI in
// each state, and every action done through AT-SPI's action interface.
class PanelAccessibilityTest : public QObject
{
    Q_OBJECT

public:
    explicit PanelAccessibilityTest(const AccessibleDesktop &desktop)
        : m_desktop(desktop)
    { }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signedOutTreeNamesEveryControl();

private:
    // Runs the probe while the panel keeps answering; returns its output.
    QString probe(const QStringList &arguments, bool *ok = nullptr);
    QString tree();
    void act(const QString &role, const QString &name, const QString &action);
    void verifyEveryControlNamed(const QString &tree);

    const AccessibleDesktop &m_desktop;
    std::unique_ptr<ModelHarness> m_harness;
    std::unique_ptr<TarnAppModel> m_model;
    std::unique_ptr<PanelWindow> m_panel;
};

void PanelAccessibilityTest::initTestCase()
{
    if (!m_desktop.missing().isEmpty())
        QSKIP(qPrintable(m_desktop.missing()));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("the panel runs on the offscreen platform here; AT-SPI needs xcb");
    QProcess check;
    check.start(python, { QStringLiteral("-c"), QStringLiteral("import pyatspi") });
    if (!check.waitForFinished(20000) || check.exitCode() != 0)
        QSKIP("python3-pyatspi is not installed");
}

void PanelAccessibilityTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    QVERIFY(m_harness->sim().isRunning());
    m_model = m_harness->startModel();
    m_panel = std::make_unique<PanelWindow>(*m_model, PanelWindow::Style::Window);
    m_panel->showNextTo({});
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
}

void PanelAccessibilityTest::cleanup()
{
    m_panel.reset();
    m_model.reset();
    m_harness.reset();
}

QString PanelAccessibilityTest::probe(const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(python, QStringList { QStringLiteral(TARN_ATSPI_PROBE) } + arguments);
    // The panel answers the probe's calls from this event loop.
    QDeadlineTimer deadline(30000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const bool succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!succeeded)
        qWarning().noquote() << "probe" << arguments << "failed:" << process.readAllStandardError();
    if (ok)
        *ok = succeeded;
    return output;
}

QString PanelAccessibilityTest::tree()
{
    bool ok = false;
    const QString text = probe({ QStringLiteral("tree"), QCoreApplication::applicationName() }, &ok);
    if (!ok)
        return {};
    return text;
}

void PanelAccessibilityTest::act(const QString &role, const QString &name, const QString &action)
{
    bool ok = false;
    probe({ QStringLiteral("act"), QCoreApplication::applicationName(), role, name, action }, &ok);
    QVERIFY2(ok, qPrintable(QStringLiteral("%1 \"%2\" %3").arg(role, name, action)));
}

void PanelAccessibilityTest::verifyEveryControlNamed(const QString &text)
{
    static const QRegularExpression line(QStringLiteral("^\\s*(.+?) \"(.*)\""));
    for (const QString &row : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto match = line.match(row);
        QVERIFY2(match.hasMatch(), qPrintable(row));
        if (controlRoles.contains(match.captured(1)))
            QVERIFY2(!match.captured(2).trimmed().isEmpty(), qPrintable(QStringLiteral("nameless: ") + row));
    }
}

void PanelAccessibilityTest::signedOutTreeNamesEveryControl()
{
    const QString text = tree();
    qInfo().noquote() << "signed out:\n" + text;
    QVERIFY(!text.isEmpty());
    verifyEveryControlNamed(text);
    QVERIFY(text.contains(QStringLiteral("push button \"Sign in\"")));
    QVERIFY(text.contains(QStringLiteral("push button \"Generate number\"")));
    QVERIFY(text.contains(QStringLiteral("\"Account number\"")));
    QVERIFY(text.contains(QStringLiteral("push button \"Quit TARN\"")));
    QVERIFY(text.contains(QStringLiteral("\"Status: Standby\"")));
}

int main(int argc, char **argv)
{
    // The X server and the accessibility bus come before the application.
    AccessibleDesktop desktop;
    QGuiApplication app(argc, argv);
    PanelAccessibilityTest test(desktop);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panel_accessibility.moc"
