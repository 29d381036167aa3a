#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarn::exclusion {

// One program running outside the tunnel, as the cgroups show it.
struct ExcludedProgram {
    uid_t user = 0;
    pid_t pid = 0;
    // Its command name (/proc/<pid>/comm), printable.
    std::string name;
    // Its cgroup's path under the cgroup root.
    std::string cgroup;
};

// Why programs cannot run outside the tunnel here (no cgroup v2 where nft
// looks), or nothing.
std::optional<std::string> exclusionUnavailable();

// Every excluded program that still has a process, or only the user's.
std::vector<ExcludedProgram> excludedPrograms(std::optional<uid_t> onlyUser = std::nullopt);

// How many programs are outside the tunnel on this machine, everyone's.
int excludedProgramCount();

} // namespace tarn::exclusion
