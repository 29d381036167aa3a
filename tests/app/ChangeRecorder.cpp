/*
 * Records the model's change signals as "field=value" lines, in the order they arrive, so a test
 * can compare a whole sequence. The constructor connects every watched signal to a small function
 * that renders the field as text, and adds the tunnel state from the model's WireGuard controller.
 * The lines collect in one list until take() hands them over.
 */
#include "ChangeRecorder.h"

#include "TarnAppModel.h"
#include "WireGuardController.h"

namespace {

// An absent value and an empty string stay distinguishable: the first gives "absent", the second
// nothing after the equals sign.
QString text(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("absent"));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Shows only the ids, in list order, so a reordering is visible but a change inside a record with
// the same id is not. An empty list gives an empty text.
template<typename Record> QString ids(const QList<Record> &records)
{
    QStringList list;
    for (const Record &record : records)
        list.append(record.id);
    return list.join(QLatin1Char(','));
}

QString tunnelText(const TunnelState &state)
{
    switch (state.kind()) {
    case TunnelState::Kind::Disconnected:
        return QStringLiteral("disconnected");
    case TunnelState::Kind::Connecting:
        return QStringLiteral("connecting");
    case TunnelState::Kind::Connected:
        return QStringLiteral("connected %1 %2").arg(state.regionId(), text(state.endpoint()));
    case TunnelState::Kind::Disconnecting:
        return QStringLiteral("disconnecting");
    case TunnelState::Kind::Error:
        return QStringLiteral("error ") + state.message();
    }
    // Reached only for a kind outside the cases above. Leaving out a default label lets the
    // compiler warn when an enumerator is not handled.
    return {};
}

} // namespace

template<typename Signal, typename Render>
void ChangeRecorder::watch(Signal signal, const QString &field, Render render)
{
    // The value is read when the signal is delivered, so a signal sent before its field is updated
    // records the old value. Each delivery adds a line, even if the value is unchanged. The field
    // name and the renderer are captured by copy because they must outlive this call.
    connect(m_model, signal, this,
            [this, field, render] { m_lines.append(field + QLatin1Char('=') + render(*m_model)); });
}

// Nothing is recorded for the values the model already holds here; only later signals produce
// lines.
ChangeRecorder::ChangeRecorder(TarnAppModel *model)
    : m_model(model)
{
    using M = TarnAppModel;
    watch(&M::isSignedInChanged, QStringLiteral("isSignedIn"), [](const M &m) { return yesNo(m.isSignedIn()); });
    watch(&M::isLoadingChanged, QStringLiteral("isLoading"), [](const M &m) { return yesNo(m.isLoading()); });
    watch(&M::isSubmittingAuthChanged, QStringLiteral("isSubmittingAuth"),
          [](const M &m) { return yesNo(m.isSubmittingAuth()); });
    watch(&M::tokenHintChanged, QStringLiteral("tokenHint"), [](const M &m) { return text(m.tokenHint()); });
    watch(&M::newlyGeneratedTokenChanged, QStringLiteral("newlyGeneratedToken"),
          [](const M &m) { return text(m.newlyGeneratedToken()); });
    watch(&M::balanceUsdChanged, QStringLiteral("balanceUsd"),
          [](const M &m) { return QString::number(m.balanceUsd()); });
    watch(&M::balanceMicroUsdcChanged, QStringLiteral("balanceMicroUsdc"),
          [](const M &m) { return QString::number(m.balanceMicroUsdc()); });
    watch(&M::activePassChanged, QStringLiteral("activePass"), [](const M &m) {
        return m.activePass() ? QStringLiteral("%1 days").arg(m.activePass()->daysRemaining) : QStringLiteral("absent");
    });
    watch(&M::apiPerkChanged, QStringLiteral("apiPerk"),
          [](const M &m) { return m.apiPerk() ? m.apiPerk()->unlockedTier : QStringLiteral("absent"); });
    watch(&M::regionsChanged, QStringLiteral("regions"), [](const M &m) { return ids(m.regions()); });
    watch(&M::selectedRegionIdChanged, QStringLiteral("selectedRegionId"),
          [](const M &m) { return m.selectedRegionId(); });
    watch(&M::devicesChanged, QStringLiteral("devices"), [](const M &m) { return ids(m.devices()); });
    watch(&M::maxDevicesChanged, QStringLiteral("maxDevices"),
          [](const M &m) { return QString::number(m.maxDevices()); });
    watch(&M::activeDeviceIdChanged, QStringLiteral("activeDeviceId"),
          [](const M &m) { return text(m.activeDeviceId()); });
    watch(&M::usdcDepositChanged, QStringLiteral("usdcDeposit"),
          [](const M &m) { return m.usdcDeposit() ? m.usdcDeposit()->address : QStringLiteral("absent"); });
    watch(&M::isLoadingDepositChanged, QStringLiteral("isLoadingDeposit"),
          [](const M &m) { return yesNo(m.isLoadingDeposit()); });
    watch(&M::showDepositSheetChanged, QStringLiteral("showDepositSheet"),
          [](const M &m) { return yesNo(m.showDepositSheet()); });
    watch(&M::errorMessageChanged, QStringLiteral("errorMessage"), [](const M &m) { return text(m.errorMessage()); });
    watch(&M::toastMessageChanged, QStringLiteral("toastMessage"), [](const M &m) { return text(m.toastMessage()); });

    WireGuardController *wireGuard = model->wireGuard();
    // Connected separately because this signal belongs to the controller, while watch() connects
    // to the model. Its lines go into the same list, which keeps tunnel and model changes in their
    // relative order.
    connect(wireGuard, &WireGuardController::stateChanged, this,
            [this, wireGuard] { m_lines.append(QStringLiteral("tunnel=") + tunnelText(wireGuard->state())); });
}

QStringList ChangeRecorder::take()
{
    // Empties the list as it returns it, so each call yields only the lines added since the
    // previous one.
    return std::exchange(m_lines, {});
}
