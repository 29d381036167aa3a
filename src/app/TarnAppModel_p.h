#pragma once

#include "LeakCheckModel.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QSettings>

// What the model owns besides its published fields.
class TarnAppModel::Private
{
public:
    // Both are children of the model: Qt deletes them after every guard on
    // the model reads null, so a flow they resume during teardown ends quietly.
    TarnApiClient *api = nullptr;
    WireGuardController *wireGuard = nullptr;
    LeakCheckModel *leakCheck = nullptr;
    ExcludedApps *excludedApps = nullptr;
    std::shared_ptr<QSettings> settings;
    std::chrono::milliseconds noticeDuration;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
    std::function<void(const QUrl &)> openUrl;
    TarnAppModel::StartUp startUp = TarnAppModel::StartUp::Complete;
    // Bumped by every notice; a countdown only clears the notice it was started for.
    quint64 noticeGeneration = 0;
    std::vector<std::chrono::milliseconds> reconnectDelays;
    std::chrono::milliseconds probeWait;
    // The tunnel has been up and the user has not asked it down since.
    bool tunnelWanted = false;
    // Bumped when the user acts; a reconnect loop ends when it changes.
    quint64 healGeneration = 0;
    // The pass whose end was last announced, so it is announced once.
    double passEndAnnounced = 0;
    bool connectsAtStart = false;
    // What the banner says when the tunnel put it up; None for anything else.
    TarnAppModel::TunnelBanner tunnelBanner = TarnAppModel::TunnelBanner::None;
};

namespace modelkeys {
inline constexpr auto selectedRegionId = "tarn.selectedRegionId";
inline constexpr auto autoReconnect = "tarn.autoReconnect";
inline constexpr auto autoConnect = "tarn.autoConnect";
} // namespace modelkeys

template<typename T> void TarnAppModel::publish(T &field, T value, void (TarnAppModel::*notify)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*notify)();
    Q_EMIT changed();
}
