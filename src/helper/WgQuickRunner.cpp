/*
 * Starts wg-quick as a child process with arguments, environment, standard input and signal state
 * all set here, then blocks until it ends and turns its wait status into one exit number. Failures
 * to find, start or wait for it are told on standard error and share one exit status.
 */
#include "WgQuickRunner.h"

#include "HelperProtocol.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

    // The fixed PATH's directories, searched by hand so the caller's PATH never matters.
    std::string findWgQuick()
    {
        for (const char *directory : { "/usr/sbin", "/usr/bin", "/sbin", "/bin" }) {
            std::string candidate = std::string(directory) + "/wg-quick";
            struct stat status {
            };
            // stat follows symbolic links, so a link to a regular file counts; one execute bit of
            // the three is enough.
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0)
                return candidate;
        }
        return {};
    }

} // namespace

int runWgQuick(std::string_view verb, const std::string &configPath)
{
    const std::string wgQuick = findWgQuick();
    if (wgQuick.empty()) {
        std::fputs("tarn-helper: wg-quick is not installed\n", stderr);
        return failureExitStatus;
    }
    // posix_spawn wants writable, null-terminated strings, which a string_view does not promise;
    // these copies must live until the spawn returns.
    std::string verbText(verb);
    std::string configText = configPath;
    std::string program = wgQuick;
    std::array<char *, 4> argv { program.data(), verbText.data(), configText.data(), nullptr };
    std::string pathEntry = fixedPath;
    std::string localeEntry = fixedLocale;
    std::array<char *, 3> envp { pathEntry.data(), localeEntry.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // actions; without the two flags below, both sets would be disregarded.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        std::fprintf(stderr, "tarn-helper: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return failureExitStatus;
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "tarn-helper: lost wg-quick: %s\n", std::strerror(errno));
            return failureExitStatus;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137, as a shell would report it.
    return 128 + WTERMSIG(status);
}

} // namespace tarn::helper
