/*
 * A copyable value that tells the rest of the program how the tunnel stands. The constructor that
 * takes a kind is private, so outside code starts from the default or a named factory, and each
 * factory fills in only the payload of its own kind. withoutReplyFor then derives a copy with the
 * silent minutes set or cleared. Comparison covers every field, so a holder can tell a real change
 * from a repeat.
 */
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <optional>

// The tunnel's state: one of five cases, with the payload that case carries.
class TunnelState
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString regionId READ regionId)
    Q_PROPERTY(QVariant endpoint READ endpointValue)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(bool isConnected READ isConnected)
    Q_PROPERTY(bool isTransitioning READ isTransitioning)
    Q_PROPERTY(QString noReply READ noReplyText)

public:
    enum class Kind { Disconnected, Connecting, Connected, Disconnecting, Error };
    Q_ENUM(Kind)

    TunnelState() = default;

    static TunnelState disconnected() { return TunnelState(Kind::Disconnected); }
    static TunnelState connecting() { return TunnelState(Kind::Connecting); }
    static TunnelState connected(QString regionId, std::optional<QString> endpoint)
    {
        TunnelState state(Kind::Connected);
        state.m_regionId = std::move(regionId);
        state.m_endpoint = std::move(endpoint);
        return state;
    }
    static TunnelState disconnecting() { return TunnelState(Kind::Disconnecting); }
    static TunnelState error(QString message)
    {
        TunnelState state(Kind::Error);
        state.m_message = std::move(message);
        return state;
    }

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::Connected; }
    bool isTransitioning() const { return m_kind == Kind::Connecting || m_kind == Kind::Disconnecting; }
    // Payload of connected.
    QString regionId() const { return m_regionId; }
    std::optional<QString> endpoint() const { return m_endpoint; }
    // An invalid QVariant stands for no endpoint, which keeps it apart from an endpoint whose text
    // is empty.
    QVariant endpointValue() const { return m_endpoint ? QVariant(*m_endpoint) : QVariant(); }
    // Payload of error.
    QString message() const { return m_message; }
    // Payload of connected: whole minutes the server has not answered, once
    // the tunnel has sent long enough without a reply to count as dead.
    std::optional<int> minutesWithoutReply() const { return m_minutesWithoutReply; }
    TunnelState withoutReplyFor(std::optional<int> minutes) const
    {
        // Works on a copy, so nothing changes until the caller stores the result. Minutes given to
        // a state that is not connected are dropped.
        TunnelState state = *this;
        state.m_minutesWithoutReply = isConnected() ? minutes : std::nullopt;
        return state;
    }
    bool isWithoutReply() const { return m_minutesWithoutReply.has_value(); }
    QString noReplyText() const
    {
        // At least one minute is shown: a silence of 40 seconds arrives here as 0 and reads "for 1
        // min."
        return m_minutesWithoutReply
            ? noReplyPrefix() + QStringLiteral(" for %1 min.").arg(std::max(1, *m_minutesWithoutReply))
            : QString();
    }
    static QString noReplyPrefix() { return QStringLiteral("No reply from the server"); }

    // The minutes count too, so a connected state going from 3 to 4 silent minutes is a different
    // state.
    friend bool operator==(const TunnelState &, const TunnelState &) = default;

private:
    explicit TunnelState(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind = Kind::Disconnected;
    QString m_regionId;
    std::optional<QString> m_endpoint;
    QString m_message;
    std::optional<int> m_minutesWithoutReply;
};

Q_DECLARE_METATYPE(TunnelState)
