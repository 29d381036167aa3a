#include "HandshakeSilence.h"

std::optional<std::chrono::seconds> handshakeSilence(const HandshakeFacts &facts)
{
    const std::optional<unsigned> &secondsAgo = facts.handshake.secondsAgo;
    const std::chrono::seconds age = secondsAgo ? std::chrono::seconds(*secondsAgo) : facts.watchedFor;
    const bool unanswered = facts.unansweredFor && *facts.unansweredFor >= handshakeRetryWait;
    if (unanswered && age > rejectAfter)
        return age;
    // Sending only every keepalive interval, a live tunnel whose last session
    // the server began may wait up to one interval past the reject-after
    // time (and a retry) before its next handshake.
    if (const std::optional<unsigned> &keepalive = facts.handshake.keepaliveSeconds) {
        const std::chrono::seconds interval(*keepalive);
        if (interval <= std::chrono::minutes(1) && age > rejectAfter + interval + handshakeRetryWait)
            return age;
    }
    return std::nullopt;
}
