/*
 * Collects a descriptor's bytes in chunks of up to 4096, giving up once the total passes the
 * limit.
 */
#include "BoundedInput.h"

#include <cerrno>
#include <unistd.h>

namespace tarn::helper {

std::optional<std::string> readAtMost(int fd, std::size_t limit)
{
    std::string bytes;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Exactly limit bytes still pass; checking after each chunk keeps the overshoot below one
        // buffer.
        if (bytes.size() > limit)
            return std::nullopt;
    }
}

} // namespace tarn::helper
