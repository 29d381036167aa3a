/*
 * Decides whether the server still answers by holding a traffic watch fed with byte counters next
 * to the last handshake record, which is aged to the current time whenever it is consulted.
 * Traffic has the first say, and the record is used only when traffic gives no verdict. Callers
 * pass in the time, so one pass can judge both by the same instant. A new record has to be taken
 * before restart, which reads from it how long ago the server last answered.
 */
#include "TunnelSilence.h"

using std::chrono::duration_cast;
using std::chrono::seconds;

TunnelSilence::TunnelSilence(std::chrono::milliseconds replyThreshold, std::chrono::milliseconds pollInterval)
    : m_replyWatch(replyThreshold)
    , m_pollInterval(pollInterval)
{ }

void TunnelSilence::takeHandshake(const std::optional<Handshake> &record, Clock::time_point readAt)
{
    m_handshake = record;
    m_handshakeReadAt = readAt;
}

void TunnelSilence::restart(Clock::time_point now, std::optional<TrafficCounters> counters)
{
    std::chrono::milliseconds sinceAnswer(0);
    // With no record, or one without a time, the wait starts at zero, as if the server had
    // answered just now.
    if (const auto handshake = handshakeNow(now); handshake && handshake->secondsAgo)
        sinceAnswer = seconds(*handshake->secondsAgo);
    m_replyWatch.restart(now, counters.value_or(TrafficCounters {}), sinceAnswer);
}

void TunnelSilence::observe(Clock::time_point now, std::optional<TrafficCounters> counters)
{
    if (counters)
        m_replyWatch.observe(now, *counters);
}

void TunnelSilence::probeUnanswered(Clock::time_point now)
{
    m_replyWatch.probeUnanswered(now);
}

std::optional<TunnelSilence::Handshake> TunnelSilence::handshakeNow(Clock::time_point now) const
{
    std::optional<Handshake> current = m_handshake;
    // Only the copy is aged, so repeated calls do not add up: a record of 100 s read 45 s ago
    // gives 145 s each time.
    if (current && current->secondsAgo)
        *current->secondsAgo += unsigned(duration_cast<seconds>(now - m_handshakeReadAt).count());
    return current;
}

HandshakeFacts TunnelSilence::factsOf(const Handshake &current, Clock::time_point now) const
{
    HandshakeFacts facts { current, std::nullopt, duration_cast<seconds>(m_replyWatch.watchedFor(now)) };
    if (const std::optional<std::chrono::milliseconds> unanswered = m_replyWatch.unansweredFor(now))
        facts.unansweredFor = duration_cast<seconds>(*unanswered);
    return facts;
}

bool TunnelSilence::handshakeWorthReading(Clock::time_point now) const
{
    // Tested first, so that it holds back both reasons for reading below.
    if (m_handshake && now - m_handshakeReadAt < std::chrono::minutes(1))
        return false;
    const std::optional<std::chrono::milliseconds> unanswered = m_replyWatch.unansweredFor(now);
    if (unanswered && *unanswered >= handshakeRetryWait)
        return true;
    const auto current = handshakeNow(now);
    return current && handshakeSilence(factsOf(*current, now)).has_value();
}

std::optional<int> TunnelSilence::minutesWithoutReply(Clock::time_point now) const
{
    std::optional<std::chrono::milliseconds> silence = m_replyWatch.silence(now);
    // A record speaks for the tunnel until it is due to be read again, and
    // only while nothing has come back since it was read.
    const std::optional<std::chrono::milliseconds> heardAgo = m_replyWatch.sinceLastReceipt(now);
    // With 5 s polls a record counts for 70 s, which leaves time for the reading due after 60 s.
    // Bytes received after it was read outdate it.
    const bool handshakeFresh = m_handshake && now - m_handshakeReadAt <= std::chrono::minutes(1) + m_pollInterval * 2
        && (!heardAgo || now - *heardAgo <= m_handshakeReadAt);
    if (!silence && handshakeFresh) {
        const auto current = handshakeNow(now);
        // The shorter time wins: a handshake silence of 200 s with bytes received 130 s ago
        // reports 130 s, so 2 minutes.
        if (const std::optional<seconds> quiet = handshakeSilence(factsOf(*current, now)))
            silence = std::min<std::chrono::milliseconds>(*quiet, heardAgo.value_or(*quiet));
    }
    if (!silence)
        return std::nullopt;
    return int(duration_cast<std::chrono::minutes>(*silence).count());
}

std::optional<std::chrono::milliseconds> TunnelSilence::sinceLastReceipt(Clock::time_point now) const
{
    return m_replyWatch.sinceLastReceipt(now);
}
