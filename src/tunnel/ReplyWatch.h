#pragma once

#include "NetworkInterface.h"

#include <chrono>
#include <optional>

// Tells a tunnel whose server stopped answering from one that is only idle.
// WireGuard answers every send it receives (data, keepalive or handshake), so
// sending for as long as WireGuard itself waits for a reply with nothing
// coming back means the server is gone; a tunnel that sends nothing proves
// nothing either way.
class ReplyWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // WireGuard's reject-after time: the longest it keeps a session without a reply.
    static constexpr std::chrono::milliseconds usualThreshold = std::chrono::minutes(3);

    explicit ReplyWatch(std::chrono::milliseconds threshold = usualThreshold);

    // A fresh tunnel: its counters so far count as answered, `sinceAnswer`
    // ago when the last answer is known to be older (a tunnel found up).
    void restart(Clock::time_point now, TrafficCounters counters,
                 std::chrono::milliseconds sinceAnswer = std::chrono::milliseconds(0));
    void observe(Clock::time_point now, TrafficCounters counters);
    // Traffic sent on purpose got no answer: no need to wait any longer.
    void probeUnanswered(Clock::time_point now);

    // How long since the last byte came back; absent before the first look.
    std::optional<std::chrono::milliseconds> sinceLastReceipt(Clock::time_point now) const;
    // How long the tunnel has sent with nothing coming back; absent while
    // every send seen has had an answer.
    std::optional<std::chrono::milliseconds> unansweredFor(Clock::time_point now) const;
    // How long since the last restart.
    std::chrono::milliseconds watchedFor(Clock::time_point now) const;
    // Set once the tunnel has sent without a reply for the threshold: how
    // long nothing has come back.
    std::optional<std::chrono::milliseconds> silence(Clock::time_point now) const;

private:
    std::chrono::milliseconds m_threshold;
    std::optional<TrafficCounters> m_last;
    Clock::time_point m_lastReceiptAt;
    Clock::time_point m_restartedAt;
    // When a send was first seen after the last receipt.
    std::optional<Clock::time_point> m_unansweredSince;
};
