/*
 * Looks up a tool in a fixed list of folders, runs it as a child process and gathers its exit
 * status and output. runTool opens three pipes, spawns the child on them and leaves the parent's
 * ends to exchange, which moves the data; the child is reaped after that. Failures to open a pipe,
 * spawn, poll or wait come back as text in the ToolResult. relayOutput can then print the two
 * collected streams, filtered.
 */
#include "ProcessRun.h"

#include "HelperProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

    // Owns both ends of a pipe: 0 reads, 1 writes. An end at -1 is closed, so closeEnd may be
    // repeated and the destructor closes just what is left, on early returns too.
    struct Pipe {
        int fds[2] = { -1, -1 };

        ~Pipe()
        {
            closeEnd(0);
            closeEnd(1);
        }
        bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
        void closeEnd(int end)
        {
            if (fds[end] >= 0)
                ::close(fds[end]);
            fds[end] = -1;
        }
    };

    // Reads errno, so call it before anything else can overwrite it.
    std::string systemError(const char *what)
    {
        return std::string(what) + ": " + std::strerror(errno);
    }

    // Writes what is left of the input and drains both outputs until the child
    // closes them, so that neither side blocks on a full pipe.
    void exchange(Pipe &in, Pipe &out, Pipe &err, const std::string &input, ToolResult &result)
    {
        std::size_t written = 0;
        if (input.empty())
            in.closeEnd(1);
        while (in.fds[1] >= 0 || out.fds[0] >= 0 || err.fds[0] >= 0) {
            // poll skips a negative descriptor and leaves its revents at 0, so a closed end drops
            // out without rebuilding the list. The order matters: the loop below takes index 1 as
            // out and 2 as err.
            pollfd watched[3] = { { in.fds[1], POLLOUT, 0 }, { out.fds[0], POLLIN, 0 }, { err.fds[0], POLLIN, 0 } };
            if (::poll(watched, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                result.error = systemError("poll");
                return;
            }
            if (watched[0].revents != 0) {
                // A write may take part of the input: if 4 of 10 bytes go, the next round offers
                // the remaining 6.
                const ssize_t n = ::write(in.fds[1], input.data() + written, input.size() - written);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                // A child that has closed its input gives EPIPE here; the rest of the input is
                // dropped and its output is still collected.
                if (n < 0 && errno != EINTR && errno != EAGAIN)
                    in.closeEnd(1);
                // Closing the write end is what shows the child end of file; a tool that reads to
                // the end would otherwise wait forever.
                if (written == input.size())
                    in.closeEnd(1);
            }
            for (int i = 1; i < 3; ++i) {
                // Tests for any event, not just POLLIN: a hang-up without data must also reach
                // read, whose 0 closes the end and lets the outer loop finish.
                if (watched[i].revents == 0)
                    continue;
                Pipe &pipe = i == 1 ? out : err;
                std::string &text = i == 1 ? result.out : result.err;
                char buffer[4096];
                const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
                if (n > 0)
                    text.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    pipe.closeEnd(0);
            }
        }
    }

} // namespace

// Joins the folders in list order with no leading or trailing colon, since an empty PATH entry
// would mean the current directory. Folders /a and /b give "/a:/b".
std::string toolSearchPath()
{
    std::string path;
    for (const std::string_view directory : systemToolDirectories) {
        if (!path.empty())
            path += ':';
        path += directory;
    }
    return path;
}

// The first folder with an executable match wins, so the order of systemToolDirectories decides
// between duplicates.
std::string findTool(const std::string &name)
{
    for (const std::string_view directory : systemToolDirectories) {
        std::string candidate = std::string(directory) + '/' + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ToolResult runTool(const std::string &program, const std::vector<std::string> &arguments, const std::string &input)
{
    ToolResult result;
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        result.error = systemError("pipe");
        return result;
    }

    // These pointers borrow from program and arguments, which must stay unchanged until the spawn;
    // the list has to end in a null pointer.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string pathVariable = std::string("PATH=") + toolSearchPath();
    char localeVariable[] = "LC_ALL=C";
    char *envp[] = { const_cast<char *>(pathVariable.c_str()), localeVariable, nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive exec, so the child would otherwise inherit the caller's.
    // The two sets take effect only through the flags set below.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so program should be a path such as findTool returns.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so the message uses that and not errno.
    if (spawned != 0) {
        result.error = "cannot start " + program + ": " + std::strerror(spawned);
        return result;
    }
    // The child has its own copies of these ends. If the parent kept its write ends open, reading
    // out and err would never reach end of file.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // A tool that exits before reading its input must not kill us.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    exchange(in, out, err, input, result);
    ::sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = systemError("waitpid");
            return result;
        }
    }
    // waitpid without extra options reports only ended children, so the other case is death by a
    // signal; exitCode then stays -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else
        result.error = program + " was stopped by signal " + std::to_string(WTERMSIG(status));
    return result;
}

void relayOutput(const ToolResult &result)
{
    for (const std::string *stream : { &result.out, &result.err }) {
        std::string text;
        for (const char c : *stream) {
            const auto byte = static_cast<unsigned char>(c);
            // Tabs pass along with line feeds. Bytes from 0x80 up are kept, so UTF-8 text
            // survives, and dropping NUL lets fputs print the whole string.
            if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7f))
                text += c;
        }
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        std::fputs(text.c_str(), stderr);
    }
}

} // namespace tarn::helper
