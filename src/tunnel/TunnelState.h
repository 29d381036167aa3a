#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// The tunnel's state: one of five cases, with the payload that case carries.
class TunnelState
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString regionId READ regionId)
    Q_PROPERTY(QVariant endpoint READ endpointValue)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(Reason reason READ reason)
    Q_PROPERTY(bool isConnected READ isConnected)
    Q_PROPERTY(bool isTransitioning READ isTransitioning)
    Q_PROPERTY(QString noReply READ noReplyText)

public:
    enum class Kind { Disconnected, Connecting, Connected, Disconnecting, Error };
    Q_ENUM(Kind)
    // Why an error is one. Decisions read this; the message is made from it
    // and its detail in TunnelState.cpp, so rewording a text changes nothing else.
    enum class Reason {
        None, // not an error
        Failure, // a step failed; the detail is its text, as whoever raised it put it
        ToolsMissing, // no wg-quick; the detail is the command that installs it
        NoConfiguration, // nothing to start the tunnel with
        HelperMissing, // the detail is where the helper was looked for
        KillSwitchDrop, // the tunnel is gone and the armed block holds
        KillSwitchRulesMissing, // the block was asked for and its rules are gone
        BlockedStart, // a start failed behind the held block; the detail is why
    };
    Q_ENUM(Reason)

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
    // A failure in the words it was raised with.
    static TunnelState error(QString message) { return error(Reason::Failure, std::move(message)); }
    static TunnelState error(Reason reason, QString detail = QString())
    {
        TunnelState state(Kind::Error);
        state.m_reason = reason;
        state.m_detail = std::move(detail);
        return state;
    }

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::Connected; }
    bool isTransitioning() const { return m_kind == Kind::Connecting || m_kind == Kind::Disconnecting; }
    // Payload of connected.
    QString regionId() const { return m_regionId; }
    std::optional<QString> endpoint() const { return m_endpoint; }
    QVariant endpointValue() const { return m_endpoint ? QVariant(*m_endpoint) : QVariant(); }
    // Payload of error: the user-facing text, made from the reason.
    QString message() const { return m_kind == Kind::Error ? messageFor(m_reason, m_detail) : QString(); }
    Reason reason() const { return m_kind == Kind::Error ? m_reason : Reason::None; }
    static QString messageFor(Reason reason, const QString &detail = QString());
    // Payload of connected: whole minutes the server has not answered, once
    // the tunnel has sent long enough without a reply to count as dead.
    std::optional<int> minutesWithoutReply() const { return m_minutesWithoutReply; }
    TunnelState withoutReplyFor(std::optional<int> minutes) const
    {
        TunnelState state = *this;
        state.m_minutesWithoutReply = isConnected() ? minutes : std::nullopt;
        return state;
    }
    bool isWithoutReply() const { return m_minutesWithoutReply.has_value(); }
    QString noReplyText() const;

    // Same case, same payloads: an error's payload is its message, whatever
    // reason made it. sameAs also compares the reason.
    friend bool operator==(const TunnelState &a, const TunnelState &b)
    {
        return a.m_kind == b.m_kind && a.m_regionId == b.m_regionId && a.m_endpoint == b.m_endpoint
            && a.message() == b.message() && a.m_minutesWithoutReply == b.m_minutesWithoutReply;
    }
    bool sameAs(const TunnelState &other) const { return *this == other && reason() == other.reason(); }

private:
    explicit TunnelState(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind = Kind::Disconnected;
    QString m_regionId;
    std::optional<QString> m_endpoint;
    Reason m_reason = Reason::None;
    QString m_detail;
    std::optional<int> m_minutesWithoutReply;
};

Q_DECLARE_METATYPE(TunnelState)
