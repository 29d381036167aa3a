/*
 * Writes, reads and removes files in a directory that must belong to the effective user. Each
 * operation first gets a verified directory descriptor from openDirectory and then names the file
 * relative to it, so a later swap of the directory's path cannot redirect the work. Writing goes
 * through a temporary file that is synced and then renamed over the target. Except in reading,
 * which just returns nothing, problems come back as one line of text and an empty optional means
 * success.
 */
#include "RootOnlyFile.h"

#include "BoundedInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarn::helper {

namespace {

    // Takes its reason from errno, so it must run before any cleanup call.
    std::string failure(const std::string &what, const std::string &path)
    {
        return "cannot " + what + " " + path + ": " + std::strerror(errno);
    }

    // Closes its descriptor on scope exit. Copying is deleted because two owners would close the
    // same number twice; release gives up ownership and leaves -1.
    class FileDescriptor
    {
    public:
        explicit FileDescriptor(int fd)
            : m_fd(fd)
        { }
        ~FileDescriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        FileDescriptor(const FileDescriptor &) = delete;
        FileDescriptor &operator=(const FileDescriptor &) = delete;
        int get() const { return m_fd; }
        int release() { return std::exchange(m_fd, -1); }

    private:
        int m_fd;
    };

    // Returns the problem, or nothing when the status fits. Given an lstat result, a symbolic link
    // fails the directory test, because the status describes the link itself.
    std::optional<std::string> checkStatus(const struct stat &status, const std::string &directory)
    {
        if (!S_ISDIR(status.st_mode))
            return directory + " is not a directory";
        // Root's in the helper; the code's own user where it runs unprivileged under test.
        if (status.st_uid != ::geteuid())
            return directory + (::geteuid() == 0 ? " is not owned by root" : " is not this user's");
        return std::nullopt;
    }

    // Opens the directory without following a link and checks it is the one lstat saw.
    std::optional<std::string> openDirectory(const std::string &directory, int &fd)
    {
        struct stat linkStatus {
        };
        if (::lstat(directory.c_str(), &linkStatus) != 0)
            return failure("inspect", directory);
        if (auto problem = checkStatus(linkStatus, directory))
            return problem;
        FileDescriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.get() < 0)
            return failure("open", directory);
        struct stat status {
        };
        if (::fstat(opened.get(), &status) != 0)
            return failure("inspect", directory);
        // Device and inode together identify a directory; a difference means the path was replaced
        // between lstat and open.
        if (status.st_dev != linkStatus.st_dev || status.st_ino != linkStatus.st_ino)
            return directory + " changed while it was opened";
        if (auto problem = checkStatus(status, directory))
            return problem;
        // fd is set only on success, and the caller then owns it; on the earlier returns the
        // destructor closes it.
        fd = opened.release();
        return std::nullopt;
    }

    // write may accept fewer bytes than asked, so the view shrinks from the front: after 4 of 10
    // bytes, 6 remain.
    bool writeAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

} // namespace

std::optional<std::string> checkRootOnlyDirectory(const std::string &directory)
{
    int fd = -1;
    if (auto problem = openDirectory(directory, fd))
        return problem;
    FileDescriptor owned(fd);
    struct stat status {
    };
    if (::fstat(owned.get(), &status) != 0)
        return failure("inspect", directory);
    // The mask covers the setuid, setgid and sticky bits as well, so 01700 is refused just like
    // 0750.
    if ((status.st_mode & 07777) != 0700)
        return directory + " is not mode 0700";
    return std::nullopt;
}

std::optional<std::string> writeRootOnlyFile(const std::string &directory, const std::string &name,
                                             std::string_view bytes)
{
    // An existing entry is accepted here whatever it is; openDirectory then decides whether it is
    // fit.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("create", directory);
    int rawDirectory = -1;
    if (auto problem = openDirectory(directory, rawDirectory))
        return problem;
    FileDescriptor directoryFd(rawDirectory);
    // Root's own directory: whatever mode it was left with, only root may enter now.
    if (::fchmod(directoryFd.get(), 0700) != 0)
        return failure("restrict", directory);

    const std::string target = directory + "/" + name;
    // The process id keeps two processes from sharing a temporary file: name "key" in process 42
    // gives "key.new.42".
    const std::string temporaryName = name + ".new." + std::to_string(::getpid());
    // A leftover with this name from an interrupted run would make the O_EXCL creation below fail.
    if (::unlinkat(directoryFd.get(), temporaryName.c_str(), 0) != 0 && errno != ENOENT)
        return failure("remove", directory + "/" + temporaryName);
    FileDescriptor file(
        ::openat(directoryFd.get(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return failure("create", directory + "/" + temporaryName);
    // fchmod sets exactly 0600 whatever the umask removed at creation. The data is synced before
    // the rename, so that a crash cannot leave the final name on unwritten contents.
    const bool written = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    // close can report a write error too, so its result counts. release comes first to keep the
    // destructor from closing again; when writing failed, close is skipped and the destructor does
    // it.
    if (!written || ::close(file.release()) != 0) {
        // The message is built before unlinkat, which could overwrite errno.
        const std::string problem = failure("write", target);
        ::unlinkat(directoryFd.get(), temporaryName.c_str(), 0);
        return problem;
    }
    // A rename within one directory swaps the file atomically: a reader opens either the old
    // contents or the new.
    if (::renameat(directoryFd.get(), temporaryName.c_str(), directoryFd.get(), name.c_str()) != 0) {
        const std::string problem = failure("replace", target);
        ::unlinkat(directoryFd.get(), temporaryName.c_str(), 0);
        return problem;
    }
    // Makes the rename itself durable. On failure here the new file is already in place although
    // an error is returned.
    if (::fsync(directoryFd.get()) != 0)
        return failure("sync", directory);
    return std::nullopt;
}

std::optional<std::string> readRootOnlyFile(const std::string &directory, const std::string &name, std::size_t limit)
{
    int rawDirectory = -1;
    // The description is dropped, so callers cannot tell an unfit directory from an absent file.
    if (openDirectory(directory, rawDirectory))
        return std::nullopt;
    FileDescriptor directoryFd(rawDirectory);
    FileDescriptor file(::openat(directoryFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {
    };
    // The status comes from the open descriptor, so it describes the very file that is read.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return std::nullopt;
    return readAtMost(file.get(), limit);
}

std::optional<std::string> removeRootOnlyFile(const std::string &directory, const std::string &name)
{
    int rawDirectory = -1;
    // A missing directory means the file is absent too. Other access failures go on to
    // openDirectory, which reports them.
    if (::access(directory.c_str(), F_OK) != 0 && errno == ENOENT)
        return std::nullopt;
    if (auto problem = openDirectory(directory, rawDirectory))
        return problem;
    FileDescriptor directoryFd(rawDirectory);
    if (::unlinkat(directoryFd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return failure("remove", directory + "/" + name);
    return std::nullopt;
}

} // namespace tarn::helper
