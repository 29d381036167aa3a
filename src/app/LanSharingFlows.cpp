// "Allow local network": the user's choice to let the LAN through the kill
// switch and lockdown, kept by the tunnel controller beside the kill switch's.

#include "TarnAppModel_p.h"

#include <QPointer>

bool TarnAppModel::allowLocalNetwork() const
{
    return d->wireGuard->lanSharingEnabled();
}

void TarnAppModel::watchLanSharing()
{
    connect(d->wireGuard, &WireGuardController::lanSharingChanged, this, &TarnAppModel::allowLocalNetworkChanged);
}

QCoro::Task<> TarnAppModel::setAllowLocalNetwork(bool allowed)
{
    QPointer<TarnAppModel> self(this);
    setErrorMessage(std::nullopt);
    const std::optional<QString> failure = co_await d->wireGuard->applyLanSharing(allowed);
    if (self && failure)
        setErrorMessage(*failure);
}

void TarnAppModel::startSetAllowLocalNetwork(bool allowed)
{
    setAllowLocalNetwork(allowed);
}
