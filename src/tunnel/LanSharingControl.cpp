// The local network through the block: the stored choice, the argument every
// block-loading verb carries, and loading the block again when it changes.

#include "CommandRunner.h"
#include "WireGuardController.h"

#include <QPointer>

namespace {

template<typename T> bool assignValue(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

QString WireGuardController::lanSharingKey()
{
    return QStringLiteral("tarn.allowLocalNetwork");
}

QStringList WireGuardController::helperArguments(const QString &verb) const
{
    if (!tarn::helper::takesLanArgument(verb.toStdString()))
        return {};
    const std::string_view word = tarn::helper::lanArgument(m_lanSharingEnabled ? tarn::helper::LanSharing::allowed
                                                                                : tarn::helper::LanSharing::blocked);
    return { QString::fromLatin1(word.data(), qsizetype(word.size())) };
}

void WireGuardController::setLanSharingActive(bool active)
{
    if (assignValue(m_lanSharingActive, active))
        Q_EMIT lanSharingChanged();
}

QCoro::Task<std::optional<QString>> WireGuardController::applyLanSharing(bool enabled)
{
    // Stored first: a connect or lockdown that starts from here on carries it.
    storeLanSharing(enabled);
    // With no block, there is nothing to let through yet; an up or down
    // under way owns the machine and the next verb carries the choice.
    if (m_state.isTransitioning() || (m_killSwitch.block != Block::held && !m_killSwitch.lockdown))
        co_return std::nullopt;
    if (reportMissingHelper())
        co_return m_state.message();
    QPointer<WireGuardController> self(this);
    const QString verb = QString::fromLatin1(tarn::helper::verbArm.data(), qsizetype(tarn::helper::verbArm.size()));
    const auto [result, report] = co_await runHelper(verb, QByteArray());
    if (!self)
        co_return std::nullopt;
    if (report && !report->tunnelUp() && !m_state.isTransitioning())
        setState(stateWithoutTunnel(std::nullopt));
    if (report && result.exitCode == 0 && report->block == Block::held && report->lanAllowed == enabled)
        co_return std::nullopt;
    const QString said = CommandRunner::cleanErrorOutput(result.stderrText);
    if (!said.isEmpty() || !report)
        co_return said.isEmpty() ? QStringLiteral("tarn-helper arm gave no report of the tunnel.") : said;
    co_return enabled ? QStringLiteral("The local network is still blocked.")
                      : QStringLiteral("The local network still passes the block.");
}
