#include "HelperLock.h"

#include "RootOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::helper {

HelperLock::~HelperLock()
{
    release();
}

std::optional<std::string> HelperLock::take(const std::string &directory, bool exclusive)
{
    release();
    // A reader on a machine where the helper never ran has nothing to wait for.
    if (!exclusive && ::access(directory.c_str(), F_OK) != 0 && errno == ENOENT)
        return std::nullopt;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + directory + ": " + std::strerror(errno);
    if (auto problem = checkRootOnlyDirectory(directory))
        return problem;
    const std::string path = directory + "/lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            const std::string failure = "cannot lock " + path + ": " + std::strerror(errno);
            ::close(fd);
            return failure;
        }
    }
    m_fd = fd;
    return std::nullopt;
}

void HelperLock::release()
{
    // Closing the only descriptor of the open file ends its lock.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace tarn::helper
