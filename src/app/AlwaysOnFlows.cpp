// The two "always on" settings: connect when the app starts signed in, and
// lockdown, the block that holds with or without a tunnel from boot.

#include "TarnAppModel_p.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QPromise>
#include <QUrl>

namespace {

// Where the service answers: its host and port, from the client's base URL.
std::pair<QString, quint16> serviceOrigin(const QString &baseUrl)
{
    const QUrl origin(baseUrl);
    return { origin.host(), quint16(origin.port(origin.scheme() == QLatin1String("http") ? 80 : 443)) };
}

// The host's addresses as the system resolves them now (an address stands
// for itself); empty with the reason when there are none.
QCoro::Task<std::pair<QStringList, QString>> lookUp(QString host, QObject *context)
{
    if (QHostAddress literal; literal.setAddress(host))
        co_return std::make_pair(QStringList { literal.toString() }, QString());
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> answer = promise->future();
    promise->start();
    QHostInfo::lookupHost(host, context, [promise](const QHostInfo &info) {
        promise->addResult(info);
        promise->finish();
    });
    const QHostInfo info = co_await answer;
    QStringList addresses;
    for (const QHostAddress &address : info.addresses()) {
        const QString text = address.toString();
        if (!addresses.contains(text) && addresses.size() < 8)
            addresses.append(text);
    }
    if (addresses.isEmpty())
        co_return std::make_pair(QStringList(),
                                 QStringLiteral("Lockdown: cannot look up the service (%1).").arg(info.errorString()));
    co_return std::make_pair(addresses, QString());
}

} // namespace

bool TarnAppModel::autoConnect() const
{
    return d->settings->value(QString::fromLatin1(modelkeys::autoConnect), false).toBool();
}

void TarnAppModel::setAutoConnect(bool enabled)
{
    if (enabled == autoConnect())
        return;
    d->settings->setValue(QString::fromLatin1(modelkeys::autoConnect), enabled);
    d->settings->sync();
    Q_EMIT autoConnectChanged();
    Q_EMIT changed();
}

bool TarnAppModel::lockdown() const
{
    return d->wireGuard->lockdownOn();
}

QString TarnAppModel::lockdownLine() const
{
    return d->wireGuard->lockdownBlocking() ? WireGuardController::lockdownMessage() : QString();
}

void TarnAppModel::watchLockdown()
{
    for (const auto signal : { &WireGuardController::lockdownChanged, &WireGuardController::killSwitchBlockChanged,
                               &WireGuardController::stateChanged })
        connect(d->wireGuard, signal, this, &TarnAppModel::lockdownChanged);
}

QCoro::Task<> TarnAppModel::setLockdown(bool on)
{
    QPointer<TarnAppModel> self(this);
    std::optional<QString> failure;
    if (on) {
        failure = co_await refreshLockdownService();
    } else {
        failure = co_await d->wireGuard->applyLockdown(false);
        // With a tunnel up the helper kept the block: it stays only if the kill switch wants it.
        if (self && !failure && d->wireGuard->state().isConnected() && !d->wireGuard->killSwitchEnabled())
            failure = co_await d->wireGuard->applyKillSwitch(false);
    }
    if (self && failure)
        setErrorMessage(*failure);
}

QCoro::Task<std::optional<QString>> TarnAppModel::refreshLockdownService()
{
    QPointer<TarnAppModel> self(this);
    const auto [host, port] = serviceOrigin(d->api->baseUrl());
    const auto [addresses, problem] = co_await lookUp(host, this);
    if (!self)
        co_return std::nullopt;
    if (addresses.isEmpty())
        co_return problem;
    co_return co_await d->wireGuard->applyLockdown(true, addresses, port);
}

QCoro::Task<> TarnAppModel::connectAtStart()
{
    const TunnelState state = d->wireGuard->state();
    if (!d->connectsAtStart || !m_isSignedIn || !autoConnect() || state.isConnected() || state.isTransitioning())
        co_return;
    QPointer<TarnAppModel> self(this);
    co_await connectTunnel();
    if (self && m_errorMessage)
        Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Connect failed"), *m_errorMessage });
}

void TarnAppModel::startSetLockdown(bool on)
{
    setLockdown(on);
}
