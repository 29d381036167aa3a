#pragma once

#include "HandshakeSilence.h"
#include "HelperProtocol.h"
#include "NetworkInterface.h"
#include "ReplyWatch.h"

#include <chrono>
#include <optional>

// Whether the live tunnel's server still answers, from two witnesses: the
// interface's byte counters as this process sees them move, and WireGuard's
// record of the last handshake as the helper last reported it.
class TunnelSilence
{
public:
    using Clock = ReplyWatch::Clock;
    using Handshake = tarn::helper::StatusReport::Handshake;

    // A record is trusted until it is due to be read again: a minute plus
    // two polls.
    TunnelSilence(std::chrono::milliseconds replyThreshold, std::chrono::milliseconds pollInterval);

    // The helper's latest record, read now.
    void takeHandshake(const std::optional<Handshake> &record, Clock::time_point readAt);
    // Our tunnel has just been seen up: its replies are watched from here. A
    // tunnel found up has answered no later than its latest handshake.
    void restart(Clock::time_point now, std::optional<TrafficCounters> counters);
    void observe(Clock::time_point now, std::optional<TrafficCounters> counters);
    // A probe sent through the tunnel got nothing back.
    void probeUnanswered(Clock::time_point now);

    // Whether the helper's record should be read again now: when the last
    // one, aged, would call the tunnel silent, or the counters show sends
    // without an answer; never more than once a minute.
    bool handshakeWorthReading(Clock::time_point now) const;
    // Whole minutes the server has not answered, once the tunnel counts as dead.
    std::optional<int> minutesWithoutReply(Clock::time_point now) const;
    std::optional<std::chrono::milliseconds> sinceLastReceipt(Clock::time_point now) const;

private:
    // The record as it would read now, if nothing changed since.
    std::optional<Handshake> handshakeNow(Clock::time_point now) const;
    HandshakeFacts factsOf(const Handshake &current, Clock::time_point now) const;

    ReplyWatch m_replyWatch;
    std::chrono::milliseconds m_pollInterval;
    std::optional<Handshake> m_handshake;
    Clock::time_point m_handshakeReadAt;
};
