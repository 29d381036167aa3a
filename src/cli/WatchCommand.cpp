#include "WatchCommand.h"

#include "CtlFormat.h"
#include "CtlSession.h"
#include "PrintableText.h"
#include "StopSignals.h"
#include "TarnAppModel.h"
#include "TunnelWakeUps.h"
#include "WireGuardController.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace ctl {

WatchSnapshot watchSnapshot(const TarnAppModel &model)
{
    const TunnelState tunnel = model.wireGuard()->state();
    WatchSnapshot snapshot;
    snapshot.state = tunnelKindName(tunnel.kind());
    snapshot.regionId = tunnel.regionId();
    snapshot.noReply = tunnel.noReplyText();
    snapshot.reconnecting = model.isReconnecting();
    snapshot.blocking = model.wireGuard()->killSwitchBlocking();
    snapshot.error = model.errorMessage();
    return snapshot;
}

QString watchLine(const WatchSnapshot &snapshot, const QDateTime &at, bool json)
{
    const QString time = at.toUTC().toString(Qt::ISODate);
    if (json) {
        const QJsonObject object { { QStringLiteral("time"), time },
                                   { QStringLiteral("state"), snapshot.state },
                                   { QStringLiteral("regionId"), snapshot.regionId },
                                   { QStringLiteral("noReply"), snapshot.noReply },
                                   { QStringLiteral("reconnecting"), snapshot.reconnecting },
                                   { QStringLiteral("blocking"), snapshot.blocking },
                                   { QStringLiteral("error"), optionalText(snapshot.error) } };
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    QStringList words { time, snapshot.reconnecting ? QStringLiteral("reconnecting") : snapshot.state };
    if (!snapshot.regionId.isEmpty())
        words.append(snapshot.regionId);
    if (snapshot.blocking)
        words.append(QStringLiteral("(kill switch blocking)"));
    if (!snapshot.noReply.isEmpty())
        words.append(snapshot.noReply);
    if (snapshot.error)
        words.append(QStringLiteral("Error: ") + *snapshot.error);
    return printableLine(words.join(u' '));
}

QCoro::Task<int> runWatch(TarnAppModel *model, bool json, std::function<void(const QString &line)> print)
{
    StopSignals stop;
    TunnelWakeUps wakeUps(*model);

    co_await model->untilBootstrapped();
    co_await model->wireGuard()->refreshLiveStatus(true);

    std::optional<WatchSnapshot> printed;
    const auto printIfChanged = [&] {
        const WatchSnapshot now = watchSnapshot(*model);
        if (printed == now)
            return;
        printed = now;
        print(watchLine(now, QDateTime::currentDateTimeUtc(), json));
    };
    printIfChanged();
    QObject::connect(model, &TarnAppModel::changed, &stop, printIfChanged);
    co_await qCoro(&stop, &StopSignals::stopRequested);
    // The tunnel stays as it is: watching never owned it. A reconnect under way ends here.
    model->stopHealing();
    co_return exitSuccess;
}

} // namespace ctl
