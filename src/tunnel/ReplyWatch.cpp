/*
 * Compares successive traffic counters to find when sends began to go unanswered. The first
 * observation only sets the baseline through restart; later ones move the receipt time or start
 * the unanswered wait, and the const queries measure from those times to the given now. The clock
 * is passed in by the caller, so calls should come with times that do not run backwards.
 */
#include "ReplyWatch.h"

#include <algorithm>

ReplyWatch::ReplyWatch(std::chrono::milliseconds threshold)
    : m_threshold(threshold)
{ }

void ReplyWatch::restart(Clock::time_point now, TrafficCounters counters, std::chrono::milliseconds sinceAnswer)
{
    m_last = counters;
    // A negative age would put the last receipt in the future, so it counts as zero.
    m_lastReceiptAt = now - std::max(sinceAnswer, std::chrono::milliseconds(0));
    m_restartedAt = now;
    m_unansweredSince.reset();
}

void ReplyWatch::observe(Clock::time_point now, TrafficCounters counters)
{
    // Counters that went backwards belong to another interface of the same name.
    if (!m_last || counters.received < m_last->received || counters.sent < m_last->sent) {
        restart(now, counters);
        return;
    }
    // Receipt is tested first: when both counters rose between two looks, the sends count as
    // answered. Otherwise only the first unanswered send sets the time, so later ones do not
    // restart the wait.
    if (counters.received > m_last->received) {
        m_lastReceiptAt = now;
        m_unansweredSince.reset();
    } else if (counters.sent > m_last->sent && !m_unansweredSince) {
        m_unansweredSince = now;
    }
    m_last = counters;
}

void ReplyWatch::probeUnanswered(Clock::time_point now)
{
    // Moves the start back just far enough for silence to report at once. With a three-minute
    // threshold, a wait of one minute becomes three, while one of five stays five.
    if (m_last)
        m_unansweredSince = std::min(m_unansweredSince.value_or(now), now - m_threshold);
}

std::optional<std::chrono::milliseconds> ReplyWatch::sinceLastReceipt(Clock::time_point now) const
{
    if (!m_last)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastReceiptAt);
}

std::optional<std::chrono::milliseconds> ReplyWatch::unansweredFor(Clock::time_point now) const
{
    if (!m_unansweredSince)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_unansweredSince);
}

std::chrono::milliseconds ReplyWatch::watchedFor(Clock::time_point now) const
{
    return m_last ? std::chrono::duration_cast<std::chrono::milliseconds>(now - m_restartedAt)
                  : std::chrono::milliseconds(0);
}

std::optional<std::chrono::milliseconds> ReplyWatch::silence(Clock::time_point now) const
{
    // The wait starts with the first unanswered send: a tunnel idle for an
    // hour that sends one packet gets its full time to hear back.
    if (!m_unansweredSince || now - *m_unansweredSince < m_threshold)
        return std::nullopt;
    // The result counts from the last receipt, not from the send: after 60 idle minutes and 3
    // unanswered ones it is 63 minutes.
    return sinceLastReceipt(now);
}
