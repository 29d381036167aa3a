#include "CardHost.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int flowTimeout = 15000;
// More presses than the panel has controls: a walk that needs more is lost.
constexpr int maxPresses = 40;

} // namespace

// The whole panel driven by key events alone, as someone without a mouse
// uses it: no click, no direct call into the QML.
class PanelKeyboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tabWalksEveryControlInReadingOrder();
    void keyboardOnlyJourney();

private:
    QQuickItem *focused() const { return m_host->window().activeFocusItem(); }
    QString focusedName() const { return focused() ? focused()->objectName() : QString(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&m_host->window(), Qt::Key(key), modifiers);
    }
    // Tabs forwards (or backwards) until the control with this name has the focus.
    bool tabTo(const QString &objectName, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void openPanel();

    std::unique_ptr<ModelHarness> m_harness;
    std::unique_ptr<TarnAppModel> m_model;
    std::unique_ptr<CardHost> m_host;
};

void PanelKeyboardTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    QVERIFY(m_harness->sim().isRunning());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
}

void PanelKeyboardTest::cleanup()
{
    m_host.reset();
    m_model.reset();
    m_harness.reset();
}

void PanelKeyboardTest::openPanel()
{
    m_host = CardHost::panel(m_model.get(), m_model->wireGuard());
    QVERIFY2(m_host->isReady(), qPrintable(m_host->errors()));
    m_host->window().requestActivate();
    // What the panel window does each time it opens.
    QMetaObject::invokeMethod(m_host->root(), "focusFirstControl");
}

bool PanelKeyboardTest::tabTo(const QString &objectName, Qt::KeyboardModifiers modifiers)
{
    for (int presses = 0; presses < maxPresses; ++presses) {
        if (focusedName() == objectName)
            return true;
        press(Qt::Key_Tab, modifiers);
    }
    qWarning() << "never reached" << objectName << "; stuck at" << focusedName();
    return false;
}

void PanelKeyboardTest::tabWalksEveryControlInReadingOrder()
{
    m_harness->storeSignedInAccount();
    m_model = m_harness->startModel();
    QVERIFY(m_model->isSignedIn());
    openPanel();
    QCOMPARE(focusedName(), QStringLiteral("connectHeroButton"));

    QStringList forwards;
    for (int presses = 0; presses < maxPresses; ++presses) {
        forwards.append(focusedName());
        // Each stop shows where the keyboard is.
        QVERIFY2(focused() && focused()->property("visualFocus").toBool(), qPrintable(focusedName()));
        press(Qt::Key_Tab);
        if (focusedName() == forwards.first())
            break;
    }
    const QStringList regions = [this] {
        QStringList names;
        for (const VpnRegion &region : m_model->regions())
            names.append(QStringLiteral("regionTile_") + region.id);
        return names;
    }();
    const QStringList expected = QStringList { QStringLiteral("connectHeroButton") } + regions
        + QStringList { QStringLiteral("killSwitch"),        QStringLiteral("lockdown"),
                        QStringLiteral("allowLocalNetwork"), QStringLiteral("autoConnect"),
                        QStringLiteral("autoReconnect"),     QStringLiteral("notifications"),
                        QStringLiteral("checkLeaksButton"),  QStringLiteral("depositToggleButton"),
                        QStringLiteral("copyExportsButton"), QStringLiteral("apiKeysButton"),
                        QStringLiteral("refreshButton"),     QStringLiteral("signOutButton"),
                        QStringLiteral("quitButton") };
    QCOMPARE(forwards, expected);

    // Shift+Tab walks the same controls the other way, from the last back
    // round to the first.
    QStringList backwards;
    for (qsizetype index = 0; index < expected.size(); ++index) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        backwards.prepend(focusedName());
    }
    QCOMPARE(backwards, expected);
}

void PanelKeyboardTest::keyboardOnlyJourney()
{
    const QString number = m_harness->sim().createAccount().value(QLatin1String("account_number")).toString();
    m_model = m_harness->startModel();
    QVERIFY(!m_model->isSignedIn());
    openPanel();
    QSignalSpy closed(m_host->root(), SIGNAL(closeRequested()));

    // Sign in: the field has the focus; type, then Tab to Sign in and Space.
    QCOMPARE(focusedName(), QStringLiteral("accountNumberField"));
    m_host->typeText(number);
    QVERIFY(tabTo(QStringLiteral("signInButton")));
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->isSignedIn(), flowTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->isLoading(), flowTimeout);
    QVERIFY(m_model->regions().size() >= 2);

    // Pick a region: Tab to the first tile, the right arrow to the second, Enter.
    press(Qt::Key_Tab);
    const QString first = QStringLiteral("regionTile_") + m_model->regions().at(0).id;
    const QString second = QStringLiteral("regionTile_") + m_model->regions().at(1).id;
    QVERIFY(tabTo(first));
    press(Qt::Key_Right);
    QCOMPARE(focusedName(), second);
    press(Qt::Key_Left);
    QCOMPARE(focusedName(), first);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->selectedRegionId(), m_model->regions().at(1).id, flowTimeout);

    // Connect: back to the big button and Space.
    QVERIFY(tabTo(QStringLiteral("connectHeroButton"), Qt::ShiftModifier));
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->wireGuard()->state().isConnected(), flowTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->devices().isEmpty(), flowTimeout);

    // Open the devices list with Enter.
    QVERIFY(tabTo(QStringLiteral("devicesDrawerHeader")));
    press(Qt::Key_Enter);
    QTRY_VERIFY(m_host->isShown(QStringLiteral("devicesList")));

    // Open the deposit QR with Space.
    QVERIFY(tabTo(QStringLiteral("depositToggleButton")));
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->showDepositSheet(), flowTimeout);

    // Copy the exports with Return.
    QVERIFY(tabTo(QStringLiteral("copyExportsButton")));
    press(Qt::Key_Return);
    QCOMPARE(QGuiApplication::clipboard()->text(), m_model->shellExports());

    // Escape closes the devices list, then the sheet, then the panel.
    press(Qt::Key_Escape);
    QTRY_VERIFY(!m_host->isShown(QStringLiteral("devicesList")));
    QVERIFY(m_model->showDepositSheet());
    QCOMPARE(closed.count(), 0);
    press(Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->showDepositSheet(), flowTimeout);
    QCOMPARE(closed.count(), 0);
    press(Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
}

QTEST_MAIN(PanelKeyboardTest)
#include "tst_panel_keyboard.moc"
