/*
 * Brings the model, and then the panel built on it, into one of the states a data-driven test
 * names. The order of calls is startModel(), bringModel(), then the making of the panel, then
 * bringPanel(), since the last one clicks on items that must exist. The two bring functions return
 * an empty string on success and a reason otherwise, which a test can show as its failure message.
 */
#include "PanelCases.h"

#include "CardHost.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QQuickItem>
#include <QTest>

namespace panelcases {

namespace {

    // In milliseconds, for the step that waits on an answer from the service.
    constexpr int flowTimeout = 15000;

} // namespace

void addRows()
{
    QTest::addColumn<PanelCase>("state");
    QTest::newRow("signed out") << PanelCase::SignedOut;
    QTest::newRow("new account") << PanelCase::NewAccount;
    QTest::newRow("signed in") << PanelCase::SignedIn;
    QTest::newRow("connected") << PanelCase::Connected;
    QTest::newRow("devices open") << PanelCase::DevicesOpen;
    QTest::newRow("deposit open") << PanelCase::DepositOpen;
    QTest::newRow("error banner") << PanelCase::ErrorBanner;
}

bool isSignedIn(PanelCase state)
{
    // The error banner state counts as signed in; only the two states named here start without an
    // account.
    return state != PanelCase::SignedOut && state != PanelCase::NewAccount;
}

std::unique_ptr<TarnAppModel> startModel(ModelHarness &harness, PanelCase state)
{
    // The account has to be stored before the model starts, because the model signs in from what
    // it finds then.
    if (isSignedIn(state))
        harness.storeSignedInAccount();
    return harness.startModel();
}

QString bringModel(TarnAppModel &model, PanelCase state)
{
    if (state == PanelCase::NewAccount) {
        QCoro::waitFor(model.createAnonymousAccount());
        if (!model.newlyGeneratedToken())
            return QStringLiteral("no new account number to show");
    }
    // An open devices list needs a device to show, and connecting is what registers one.
    if (state == PanelCase::Connected || state == PanelCase::DevicesOpen) {
        QCoro::waitFor(model.toggleConnection());
        if (!model.wireGuard()->state().isConnected())
            return QStringLiteral("the tunnel did not come up");
    }
    return QString();
}

QString bringPanel(CardHost &host, TarnAppModel &model, PanelCase state)
{
    if (state == PanelCase::DevicesOpen) {
        host.click(QStringLiteral("devicesDrawerHeader"));
        if (!QTest::qWaitFor([&] { return host.isShown(QStringLiteral("devicesList")); }, 5000))
            return QStringLiteral("the devices list did not open");
        // The drawer slides open; it is open once it has.
        QQuickItem *list = host.item(QStringLiteral("devicesList"));
        // value(0) gives null on an empty list, where first() would not be allowed.
        QQuickItem *rows = list->childItems().value(0);
        if (!rows)
            return QStringLiteral("the devices list has no rows");
        const auto slidOpen = [&] {
            // Each try draws the window, so the layout catches up with the animation before the
            // heights are compared. Less than half a pixel apart counts as fully open.
            host.grab();
            return qAbs(list->height() - rows->implicitHeight()) < 0.5;
        };
        if (!QTest::qWaitFor(slidOpen, 5000))
            return QStringLiteral("the devices drawer did not finish opening");
    }
    if (state == PanelCase::DepositOpen) {
        host.click(QStringLiteral("depositToggleButton"));
        if (!QTest::qWaitFor([&] { return model.usdcDeposit().has_value(); }, flowTimeout))
            return QStringLiteral("no deposit address came");
    }
    return QString();
}

} // namespace panelcases
