#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace tarn::helper {

// What the exclude verb is asked on standard input: exactly one line.
struct ExclusionRequest {
    enum class Kind {
        start, // the process, which must be the caller's own, goes outside the tunnel
        stop, // the excluded program the process belongs to goes back in
        sweep, // the cgroups of programs that have ended are removed
    };
    Kind kind = Kind::sweep;
    pid_t pid = 0;

    friend bool operator==(const ExclusionRequest &, const ExclusionRequest &) = default;
};

// The largest process id the kernel ever hands out.
inline constexpr pid_t maxProcessId = 4194304;

// "start <pid>\n", "stop <pid>\n" or "sweep\n", the pid in decimal without a
// leading zero; anything else is refused whole.
std::optional<ExclusionRequest> parseExclusionRequest(std::string_view text);

} // namespace tarn::helper
