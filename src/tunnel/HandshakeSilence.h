#pragma once

#include "HelperProtocol.h"

#include <chrono>
#include <optional>

// Whether WireGuard's own record shows a server that stopped answering. A
// live server completes a handshake at least every two minutes while the
// tunnel sends, and no session outlives the reject-after time, so a handshake
// older than that while the tunnel sends means nothing has come back since.
// An idle tunnel's handshake ages as well, so age alone proves nothing: the
// tunnel must be known to send. A configured keepalive sends on its own,
// whatever the user does; without one, only a send seen going unanswered for
// longer than WireGuard takes to retry its handshake counts, and a single
// look (a fresh process) has seen none.
struct HandshakeFacts {
    tarn::helper::StatusReport::Handshake handshake;
    // How long the counters have shown bytes sent with nothing received;
    // absent when no such send has been seen.
    std::optional<std::chrono::seconds> unansweredFor;
    // How long this process has watched the tunnel (stands in for the age of
    // a handshake that never happened).
    std::chrono::seconds watchedFor { 0 };
};

// WireGuard's REJECT_AFTER_TIME.
inline constexpr std::chrono::seconds rejectAfter { 180 };
// WireGuard retries a handshake every REKEY_TIMEOUT (5 s), after waiting
// KEEPALIVE_TIMEOUT (10 s) for a reply to data.
inline constexpr std::chrono::seconds handshakeRetryWait { 15 };

// How long the server has been silent, when the facts show it; nothing when
// the tunnel may only be idle.
std::optional<std::chrono::seconds> handshakeSilence(const HandshakeFacts &facts);
