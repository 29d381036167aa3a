/*
 * Starts a command outside the tunnel, lists such programs, or puts one back. To start one, it
 * forks a child that waits on a pipe, has the helper move that child out by its pid, and then
 * releases it with one byte. Signals sent to tarnctl are passed on through g_child, and tarnctl
 * ends with the command's own exit status or signal. Stopping a program uses the same askHelper,
 * while listing asks the helper nothing.
 */
#include "ExcludeCommand.h"

#include "BuildConfig.h"
#include "ExcludedList.h"
#include "HelperProtocol.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ctl {

namespace {

    constexpr int exitFailure = 1;
    constexpr int exitUsageError = 2;
    constexpr const char *launcher = "/usr/bin/pkexec";

    // Set by runExcluded and read inside the signal handler, hence volatile sig_atomic_t. Zero
    // means there is no command to signal.
    volatile sig_atomic_t g_child = 0;

    // Writes to standard error, so the command's standard output carries none of tarnctl's
    // messages.
    void say(const std::string &line)
    {
        std::string text = "tarnctl: " + line + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    int usage(const std::string &why)
    {
        say(why);
        say("usage: tarnctl exclude -- COMMAND [ARGUMENTS...] | --list | --stop PID");
        return exitUsageError;
    }

    // What the helper said last, without its name and without control characters.
    std::string helperLine(const std::string &said, int status)
    {
        std::string line;
        // Finds the last line that is not blank. In "one\ntwo\n", end is 6 and the newline before
        // it is at 3, so substr(4, 3) gives "two". Blank output leaves line empty.
        std::size_t end = said.find_last_not_of(" \t\r\n");
        if (end != std::string::npos) {
            const std::size_t start = said.rfind('\n', end);
            line = said.substr(start == std::string::npos ? 0 : start + 1,
                               end - (start == std::string::npos ? 0 : start + 1) + 1);
        }
        for (const std::string_view prefix : { tarn::helper::refusalPrefix, std::string_view("tarn-helper: "),
                                               std::string_view("Error executing command as another user: ") }) {
            if (line.starts_with(prefix))
                line.erase(0, prefix.size());
        }
        // The cast keeps UTF-8 bytes above 0x7f, which are negative where char is signed, from
        // counting as control characters.
        for (char &c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        }
        // pkexec exits with 126 when its dialog is dismissed, so this comes before whatever text
        // it wrote.
        if (status == 126)
            return "The password dialog was dismissed: nothing was started.";
        if (line.empty())
            return "The helper failed (exit " + std::to_string(status) + ").";
        return line;
    }

    // status stays -1 when no helper could be started; said then holds the system's error text.
    struct HelperAnswer {
        int status = -1;
        std::string said;
    };

    // The helper's exclude verb with one line on its standard input: directly
    // as root, otherwise through pkexec, started from this process so that
    // polkit's answer names it. Its report (standard output) is not needed.
    HelperAnswer askHelper(const std::string &line)
    {
        const std::string helper = tarn::build::installedHelperPath;
        const bool root = ::geteuid() == 0;
        std::vector<std::string> words;
        if (!root)
            words.emplace_back(launcher);
        words.push_back(helper);
        words.emplace_back(tarn::helper::verbExclude);
        std::vector<char *> argv;
        argv.reserve(words.size() + 1);
        // argv points into the strings of words, so words must be complete here: growing it later
        // could move them. Building the list before the fork leaves the child just system calls to
        // make.
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int input[2];
        int errors[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return { -1, std::strerror(errno) };
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return { -1, std::strerror(errno) };
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // The dup2 copies lose the close-on-exec flag, so the helper keeps descriptors 0 to 2
            // while the original pipe ends close at exec. A write end left open in the helper
            // would keep it from seeing the end of its input.
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(errors[1]);
        HelperAnswer answer;
        if (child < 0) {
            ::close(input[1]);
            ::close(errors[0]);
            answer.said = std::strerror(errno);
            return answer;
        }
        // One short line: it fits the pipe whatever the helper does.
        [[maybe_unused]] const ssize_t written = ::write(input[1], line.data(), line.size());
        ::close(input[1]);
        // Read to the end before waitpid: waiting first could hang, with the helper blocked on a
        // full pipe.
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(errors[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // Past the limit, output is still read but thrown away, so the helper can go on
            // writing. The test precedes the append, so said can exceed 65536 by up to 4095 bytes.
            if (answer.said.size() < 65536)
                answer.said.append(buffer, std::size_t(got));
        }
        ::close(errors[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        // Exit status 3 stays 3; an end by SIGKILL (9) becomes 137.
        answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return answer;
    }

    // A signal someone sent tarnctl goes on to the command. One from the
    // terminal (sent by the kernel to the whole foreground group) reached the
    // command already.
    void forward(int signal, siginfo_t *info, void *)
    {
        if (info != nullptr && info->si_code == SI_KERNEL)
            return;
        if (g_child > 0)
            ::kill(pid_t(g_child), signal);
    }

    constexpr int forwardedSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH };

    void forwardSignals()
    {
        struct sigaction action = {};
        action.sa_sigaction = forward;
        // SA_SIGINFO gives forward the si_code it tests, and SA_RESTART lets interrupted waits
        // resume.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int signal : forwardedSignals)
            ::sigaction(signal, &action, nullptr);
    }

    // The command's own end as tarnctl's: its exit status, or the same signal.
    [[noreturn]] void endAs(int status)
    {
        if (WIFEXITED(status))
            std::exit(WEXITSTATUS(status));
        // tarnctl restores the signal's default action, unblocks it and sends it to itself, so its
        // caller sees the same death by signal. Buffers are flushed first because such a death
        // skips that. If the signal does not end the process, SIGTERM (15) gives 143.
        const int signal = WTERMSIG(status);
        std::fflush(nullptr);
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), signal);
        std::exit(128 + signal);
    }

    // The command's cgroup as the kernel names it, read while it waits.
    std::string cgroupOf(pid_t pid)
    {
        std::FILE *file = std::fopen(("/proc/" + std::to_string(pid) + "/cgroup").c_str(), "re");
        if (file == nullptr)
            return {};
        std::string found;
        char line[4096];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            std::string_view text(line);
            // The entry of the unified hierarchy. Removing three characters keeps the slash:
            // "0::/a/b\n" becomes "/a/b".
            if (text.starts_with("0::/")) {
                text.remove_prefix(3);
                if (text.ends_with('\n'))
                    text.remove_suffix(1);
                found = text;
            }
        }
        std::fclose(file);
        return found;
    }

    int runExcluded(char **command)
    {
        if (auto problem = tarn::exclusion::exclusionUnavailable()) {
            say(*problem);
            return exitFailure;
        }
        // The command waits on this pipe until it is outside the tunnel, so
        // not one of its sockets is made inside.
        int go[2];
        if (::pipe2(go, O_CLOEXEC) != 0) {
            say(std::string("cannot start the command: ") + std::strerror(errno));
            return exitFailure;
        }
        const pid_t child = ::fork();
        if (child < 0) {
            say(std::string("cannot start the command: ") + std::strerror(errno));
            return exitFailure;
        }
        if (child == 0) {
            ::close(go[1]);
            // One byte is the go-ahead. If the parent ends or closes the pipe without writing,
            // read returns 0 and the child leaves without running the command. That is why it
            // closed its own write end first.
            char word = 0;
            ssize_t got = 0;
            while ((got = ::read(go[0], &word, 1)) < 0 && errno == EINTR) { }
            if (got != 1)
                ::_exit(127);
            ::execvp(command[0], command);
            // Saved at once, as building the message may change errno. The exit codes follow the
            // shell: 127 for a command not found, 126 for one that could not be run.
            const int error = errno;
            const std::string line = std::string("tarnctl: ") + command[0] + ": " + std::strerror(error) + "\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
            ::_exit(error == ENOENT ? 127 : 126);
        }
        ::close(go[0]);
        // Set before the handlers are installed, so that forward has a pid from the first signal
        // on. The child was forked earlier and does not inherit those handlers.
        g_child = child;
        forwardSignals();

        const HelperAnswer answer = askHelper("start " + std::to_string(child) + "\n");
        // The child is killed before the pipe closes and never gets its byte, so the command does
        // not run inside the tunnel instead.
        if (answer.status != 0) {
            ::kill(child, SIGKILL);
            ::close(go[1]);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
            say(helperLine(answer.said, answer.status));
            return exitFailure;
        }
        // Read before the go-ahead, because the /proc entry is gone once the command has ended and
        // been reaped.
        const std::string cgroup = cgroupOf(child);
        [[maybe_unused]] const ssize_t written = ::write(go[1], "g", 1);
        ::close(go[1]);

        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                // Builds a wait status that endAs reads as a normal exit with 1.
                status = W_EXITCODE(exitFailure, 0);
                break;
            }
        }
        // A reaped pid can be given to another process, so forward must stop using it.
        g_child = 0;
        // Ours to remove once nothing runs in it; what it started and left
        // running stays outside until it ends.
        const std::string prefix = "/" + std::string(tarn::helper::excludedCgroupName) + "/";
        // The prefix's closing slash limits this to groups below the excluded one, and "/." rules
        // out steps such as "..". rmdir fails while processes remain in the group, which leaves
        // theirs in place.
        if (cgroup.starts_with(prefix) && cgroup.find("/.") == std::string::npos)
            ::rmdir((std::string(tarn::helper::excludedCgroupRoot) + cgroup).c_str());
        endAs(status);
    }

    int list()
    {
        if (auto problem = tarn::exclusion::exclusionUnavailable()) {
            say(*problem);
            return exitFailure;
        }
        // Root asks without naming a user; anyone else asks with their real user id.
        const std::optional<uid_t> user = ::geteuid() == 0 ? std::nullopt : std::optional<uid_t>(::getuid());
        const std::vector<tarn::exclusion::ExcludedProgram> programs = tarn::exclusion::excludedPrograms(user);
        if (programs.empty()) {
            std::puts("No programs are running outside the tunnel.");
            return 0;
        }
        std::printf("%-8s  %s\n", "PID", "NAME");
        for (const tarn::exclusion::ExcludedProgram &program : programs)
            std::printf("%-8d  %s\n", int(program.pid), program.name.c_str());
        return 0;
    }

    int stop(const char *text)
    {
        const std::string_view digits(text);
        int pid = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        // "12x" leaves end short of the last character, "+5" and numbers too large for int set
        // error, "012" fails on its leading zero, and "-5" parses but is not positive.
        if (digits.empty() || digits.front() == '0' || error != std::errc() || end != digits.data() + digits.size()
            || pid <= 0)
            return usage("--stop takes the process id --list shows.");
        if (auto problem = tarn::exclusion::exclusionUnavailable()) {
            say(*problem);
            return exitFailure;
        }
        const HelperAnswer answer = askHelper("stop " + std::to_string(pid) + "\n");
        if (answer.status != 0) {
            say(helperLine(answer.said, answer.status));
            return exitFailure;
        }
        std::printf("Process %d and what it started are back in the tunnel; their open connections were ended.\n", pid);
        return 0;
    }

} // namespace

int runExcludeCommand(int argc, char **argv)
{
    // argv[0] is the first argument here, not a program name. The options match with their exact
    // number of arguments, so "--list x" ends as an unknown option.
    if (argc == 1 && std::string_view(argv[0]) == "--list")
        return list();
    if (argc == 2 && std::string_view(argv[0]) == "--stop")
        return stop(argv[1]);
    int first = 0;
    if (argc > 0 && std::string_view(argv[0]) == "--")
        first = 1;
    else if (argc > 0 && argv[0][0] == '-')
        return usage(std::string("exclude: unknown option ") + argv[0]);
    // A leading "--" was skipped, so "-- --list" runs a program named --list, while "--" alone has
    // first and argc both 1 and stops here.
    if (first >= argc)
        return usage("exclude: no command given.");
    return runExcluded(argv + first);
}

} // namespace ctl
