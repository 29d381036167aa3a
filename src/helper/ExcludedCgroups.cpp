#include "ExcludedCgroups.h"

#include "ProcessRun.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace tarn::helper {

namespace {

    // Closes the descriptor it holds when it goes.
    class Descriptor
    {
    public:
        explicit Descriptor(int fd)
            : m_fd(fd)
        { }
        ~Descriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        int get() const { return m_fd; }
        bool valid() const { return m_fd >= 0; }

    private:
        int m_fd;
    };

    // One process, held by a pidfd and its /proc directory: what is read
    // through the directory is that process's as long as it has not ended.
    struct HeldProcess {
        Descriptor pidfd;
        Descriptor proc;

        explicit HeldProcess(pid_t pid)
            : pidfd(int(::syscall(SYS_pidfd_open, pid, 0)))
            , proc(pidfd.valid() ? ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1)
        { }

        bool held() const { return pidfd.valid() && proc.valid() && !ended(); }

        // A pidfd reads as ready once the process has exited.
        bool ended() const
        {
            pollfd waiting { pidfd.get(), POLLIN, 0 };
            return ::poll(&waiting, 1, 0) != 0;
        }
    };

    std::optional<std::string> readAt(int directory, const char *name)
    {
        const Descriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file.valid())
            return std::nullopt;
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                return text;
            text.append(buffer, std::size_t(got));
            if (text.size() > 1 << 20)
                return std::nullopt;
        }
    }

    std::optional<std::string> readFile(const std::string &path)
    {
        return readAt(AT_FDCWD, path.c_str());
    }

    bool writeFile(const std::string &path, const std::string &text)
    {
        const Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        return file.valid() && ::write(file.get(), text.data(), text.size()) == ssize_t(text.size());
    }

    // The real, effective, saved and file-system user ids of /proc/<pid>/status.
    std::optional<std::vector<uid_t>> userIds(const HeldProcess &process)
    {
        const std::optional<std::string> status = readAt(process.proc.get(), "status");
        if (!status)
            return std::nullopt;
        const std::size_t start = status->find("\nUid:");
        if (start == std::string::npos)
            return std::nullopt;
        const std::size_t end = status->find('\n', start + 1);
        std::string_view line = std::string_view(*status).substr(start + 5, end - start - 5);
        std::vector<uid_t> ids;
        while (!line.empty()) {
            while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
                line.remove_prefix(1);
            if (line.empty())
                break;
            uid_t id = 0;
            const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), id);
            if (error != std::errc())
                return std::nullopt;
            ids.push_back(id);
            line.remove_prefix(std::size_t(stop - line.data()));
        }
        if (ids.size() != 4)
            return std::nullopt;
        return ids;
    }

    bool allAre(const std::optional<std::vector<uid_t>> &ids, uid_t user)
    {
        if (!ids)
            return false;
        for (const uid_t id : *ids) {
            if (id != user)
                return false;
        }
        return true;
    }

    // The path of the unified hierarchy's line ("0::/path") of a cgroup file,
    // refused when it holds anything but printable bytes or a dot component.
    std::optional<std::string> unifiedPath(const std::optional<std::string> &file)
    {
        if (!file)
            return std::nullopt;
        std::size_t start = file->starts_with("0::") ? 0 : file->find("\n0::");
        if (start == std::string::npos)
            return std::nullopt;
        start += file->starts_with("0::") ? 3 : 4;
        const std::size_t end = file->find('\n', start);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string path = file->substr(start, end - start);
        if (!path.starts_with('/') || path.find("/.") != std::string::npos)
            return std::nullopt;
        for (const char c : path) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return std::nullopt;
        }
        return path;
    }

    std::vector<pid_t> members(const std::string &cgroup)
    {
        std::vector<pid_t> pids;
        const std::optional<std::string> text = readFile(cgroup + "/cgroup.procs");
        if (!text)
            return pids;
        std::string_view rest(*text);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            pid_t pid = 0;
            if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc() && pid > 0)
                pids.push_back(pid);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        return pids;
    }

    bool populated(const std::string &cgroup)
    {
        const std::optional<std::string> events = readFile(cgroup + "/cgroup.events");
        return !events || events->find("populated 0\n") == std::string::npos;
    }

    std::vector<std::string> subdirectories(const std::string &path)
    {
        std::vector<std::string> names;
        DIR *directory = ::opendir(path.c_str());
        if (directory == nullptr)
            return names;
        while (const dirent *entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (entry->d_type == DT_DIR && name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
        return names;
    }

    std::string systemError(const std::string &what)
    {
        return what + ": " + std::strerror(errno);
    }

    constexpr const char *notOutside = " is not outside the tunnel.";

} // namespace

std::optional<std::string> unifiedHierarchyProblem(const std::string &root)
{
    struct statfs facts = {};
    if (::statfs(root.c_str(), &facts) == 0 && facts.f_type == CGROUP2_SUPER_MAGIC)
        return std::nullopt;
    return "Apps outside the tunnel need the unified cgroup hierarchy (cgroup v2) at " + root
        + ", which this system does not have.";
}

ExcludedCgroups::ExcludedCgroups(std::string root, std::string name)
    : m_root(std::move(root))
    , m_name(std::move(name))
{ }

std::optional<std::string> ExcludedCgroups::prepareTop(bool &made)
{
    made = ::mkdir(top().c_str(), 0755) == 0;
    if (!made && errno != EEXIST)
        return systemError("Apps outside the tunnel: cannot make " + top());
    // The helper's mask is 077; anyone may read who is outside the tunnel.
    if (made)
        ::chmod(top().c_str(), 0755);
    struct stat facts = {};
    if (::lstat(top().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != 0
        || (facts.st_mode & 022) != 0)
        return "Apps outside the tunnel: " + top() + " is not root's own cgroup.";
    return std::nullopt;
}

void ExcludedCgroups::removeTop()
{
    for (const std::string &user : subdirectories(top()))
        ::rmdir((top() + "/" + user).c_str());
    ::rmdir(top().c_str());
}

std::string ExcludedCgroups::homeCgroup() const
{
    const std::optional<std::string> own = unifiedPath(readFile("/proc/self/cgroup"));
    if (!own || *own == "/" || own->starts_with("/" + m_name + "/") || *own == "/" + m_name)
        return m_root;
    return m_root + *own;
}

CgroupOutcome ExcludedCgroups::vet(pid_t pid, uid_t caller) const
{
    const std::string which = "Process " + std::to_string(pid);
    const HeldProcess process(pid);
    if (!process.held())
        return CgroupOutcome::refusal(which + " does not exist or has ended.");
    if (!allAre(userIds(process), caller))
        return CgroupOutcome::refusal(which + " is not yours: only its own user can take it outside the tunnel.");
    const std::optional<std::string> origin = unifiedPath(readAt(process.proc.get(), "cgroup"));
    if (origin && origin->starts_with("/" + m_name + "/"))
        return CgroupOutcome::refusal(which + " is already outside the tunnel.");
    return CgroupOutcome {};
}

CgroupOutcome ExcludedCgroups::admit(pid_t pid, uid_t caller)
{
    const std::string which = "Process " + std::to_string(pid);
    const HeldProcess process(pid);
    if (!process.held())
        return CgroupOutcome::refusal(which + " does not exist or has ended.");
    // Every one of its user ids: a set-user-id program's saved id is its owner's.
    if (!allAre(userIds(process), caller))
        return CgroupOutcome::refusal(which + " is not yours: only its own user can take it outside the tunnel.");
    const std::optional<std::string> origin = unifiedPath(readAt(process.proc.get(), "cgroup"));
    if (!origin)
        return CgroupOutcome::refusal(which + " has no cgroup that can be read.");
    if (origin->starts_with("/" + m_name + "/"))
        return CgroupOutcome::refusal(which + " is already outside the tunnel.");
    if (!process.held())
        return CgroupOutcome::refusal(which + " has ended.");

    // The user's own folder: they may remove its empty cgroups, a few of
    // them, one level deep, and move nothing.
    const std::string user = top() + "/" + std::to_string(caller);
    if (::mkdir(user.c_str(), 0755) != 0 && errno != EEXIST)
        return CgroupOutcome::failure(systemError("Apps outside the tunnel: cannot make " + user));
    struct stat facts = {};
    if (::lstat(user.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)
        || (facts.st_uid != caller && ::chown(user.c_str(), caller, 0) != 0) || ::chmod(user.c_str(), 0755) != 0)
        return CgroupOutcome::failure("Apps outside the tunnel: " + user + " is not fit for use.");
    writeFile(user + "/cgroup.max.depth", "1");
    writeFile(user + "/cgroup.max.descendants", "64");

    // A cgroup of root's own, new or empty: the program's alone.
    std::string program;
    for (int attempt = 0; attempt < 10 && program.empty(); ++attempt) {
        const std::string path = user + "/" + std::to_string(pid) + (attempt == 0 ? "" : "." + std::to_string(attempt));
        if (::mkdir(path.c_str(), 0755) == 0) {
            ::chmod(path.c_str(), 0755);
            program = path;
        } else if (errno == EEXIST && ::lstat(path.c_str(), &facts) == 0 && facts.st_uid == 0 && !populated(path)) {
            program = path;
        }
    }
    if (program.empty())
        return CgroupOutcome::failure("Apps outside the tunnel: no free cgroup for " + which + ".");
    if (!writeFile(program + "/cgroup.procs", std::to_string(pid) + "\n")) {
        const std::string why = systemError("Apps outside the tunnel: cannot move " + which);
        ::rmdir(program.c_str());
        return CgroupOutcome::failure(why);
    }
    // Still the process checked, with the same ids: had it ended, the id
    // written may have named another, which goes back where this one was.
    if (!process.held() || !allAre(userIds(process), caller)) {
        emptyInto(program, m_root + *origin);
        ::rmdir(program.c_str());
        return CgroupOutcome::refusal(which + " ended or changed its user before it could be moved.");
    }
    return CgroupOutcome {};
}

CgroupOutcome ExcludedCgroups::putBack(pid_t pid, uid_t caller)
{
    const std::string which = "Process " + std::to_string(pid);
    const HeldProcess process(pid);
    if (!process.held())
        return CgroupOutcome::refusal(which + " does not exist or has ended.");
    const std::optional<std::string> path = unifiedPath(readAt(process.proc.get(), "cgroup"));
    if (!process.held())
        return CgroupOutcome::refusal(which + " has ended.");
    // "/<name>/<uid>/<program>", nothing deeper.
    const std::string prefix = "/" + m_name + "/";
    if (!path || !path->starts_with(prefix))
        return CgroupOutcome::refusal(which + notOutside);
    const std::string rest = path->substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos)
        return CgroupOutcome::refusal(which + notOutside);
    uid_t owner = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + slash, owner);
    if (error != std::errc() || end != rest.data() + slash)
        return CgroupOutcome::refusal(which + notOutside);
    if (caller != 0 && owner != caller)
        return CgroupOutcome::refusal(which + " is not yours: only its own user can put it back.");

    const std::string program = m_root + *path;
    if (!emptyInto(program, homeCgroup()))
        return CgroupOutcome::failure("Apps outside the tunnel: not every process of " + which
                                      + "'s program could be put back.");
    // A socket keeps the cgroup it was made in: those still open would go on
    // leaving outside the tunnel, so they end now (the program sees its
    // connections reset and makes new ones, inside). Listening sockets stay.
    if (const std::string ss = findTool("ss"); !ss.empty()) {
        runTool(ss, { "-K", "-t", "cgroup", *path });
        runTool(ss, { "-K", "-u", "-a", "cgroup", *path });
    }
    ::rmdir(program.c_str());
    return CgroupOutcome {};
}

bool ExcludedCgroups::emptyInto(const std::string &cgroup, const std::string &destination)
{
    const std::string home = "/" + cgroup.substr(m_root.size() + 1);
    // A process that forks meanwhile leaves its child behind: go round again.
    for (int round = 0; round < 50; ++round) {
        const std::vector<pid_t> pids = members(cgroup);
        if (pids.empty())
            return true;
        for (const pid_t pid : pids) {
            // Only a process still seen in this cgroup is moved, so a reused
            // id never names a process from elsewhere.
            const HeldProcess process(pid);
            const std::optional<std::string> path
                = process.held() ? unifiedPath(readAt(process.proc.get(), "cgroup")) : std::nullopt;
            if (path && *path == home && process.held())
                writeFile(destination + "/cgroup.procs", std::to_string(pid) + "\n");
        }
    }
    return members(cgroup).empty();
}

void ExcludedCgroups::sweep()
{
    for (const std::string &user : subdirectories(top())) {
        std::string userFolder = top();
        userFolder.append("/").append(user);
        for (const std::string &program : subdirectories(userFolder)) {
            std::string path = userFolder;
            path.append("/").append(program);
            if (!populated(path))
                ::rmdir(path.c_str());
        }
    }
}

} // namespace tarn::helper
