/*
 * Lists the programs outside the tunnel by reading a cgroup tree two levels deep: a folder per
 * numeric user id, and in it a folder per program. A program counts only while its folder still
 * holds a process, and its display name comes from /proc. Nothing is cached, so each call reads
 * the file system again. A folder or process that vanishes midway reads as empty instead of
 * raising an error.
 */
#include "ExcludedList.h"

#include "HelperProtocol.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <linux/magic.h>
#include <sstream>
#include <sys/statfs.h>

namespace tarn::exclusion {

namespace {

    // Built during static initialisation, so the functions here must not be called from another
    // file's static initialiser, where these strings may not exist yet.
    const std::string root(tarn::helper::excludedCgroupRoot);
    const std::string top = root + "/" + std::string(tarn::helper::excludedCgroupName);

    std::string readAll(const std::string &path)
    {
        // A file that cannot be opened gives an empty string. Reading to the end rather than by
        // size matters for /proc and cgroup files, which report a size of zero.
        std::ifstream file(path);
        return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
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
        // readdir promises no order, and a steady one lets callers compare two readings. Names
        // sort as text, so `1000` comes before `999`.
        std::sort(names.begin(), names.end());
        return names;
    }

    template<typename Number> std::optional<Number> number(std::string_view text)
    {
        Number value {};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be the number: `12a` and an empty text are refused, and so is `-5`
        // for an unsigned type.
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    std::vector<pid_t> members(const std::string &cgroup)
    {
        std::vector<pid_t> pids;
        std::istringstream lines(readAll(cgroup + "/cgroup.procs"));
        for (std::string line; std::getline(lines, line);) {
            if (const auto pid = number<pid_t>(line))
                pids.push_back(*pid);
        }
        return pids;
    }

    std::string printableName(std::string text)
    {
        if (text.ends_with('\n'))
            text.pop_back();
        // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would
        // otherwise be negative and turn into question marks.
        std::replace_if(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
        return text;
    }

} // namespace

std::optional<std::string> exclusionUnavailable()
{
    struct statfs facts = {};
    // The path existing is not enough; the file system mounted there must itself be cgroup v2.
    if (::statfs(root.c_str(), &facts) == 0 && facts.f_type == CGROUP2_SUPER_MAGIC)
        return std::nullopt;
    return "Apps outside the tunnel need the unified cgroup hierarchy (cgroup v2) at " + root
        + ", which this system does not have.";
}

std::vector<ExcludedProgram> excludedPrograms(std::optional<uid_t> onlyUser)
{
    std::vector<ExcludedProgram> programs;
    for (const std::string &userName : subdirectories(top)) {
        const std::optional<uid_t> user = number<uid_t>(userName);
        // Folders whose name is not a user id are passed over, as are other users' when one user
        // is asked for.
        if (!user || (onlyUser && *onlyUser != *user))
            continue;
        std::string userFolder = top;
        userFolder.append("/").append(userName);
        for (const std::string &programName : subdirectories(userFolder)) {
            std::string cgroup = userFolder;
            cgroup.append("/").append(programName);
            const std::vector<pid_t> pids = members(cgroup);
            if (pids.empty())
                continue;
            // The process it was started as while it runs, else its eldest left.
            const std::optional<pid_t> started = number<pid_t>(programName.substr(0, programName.find('.')));
            // A folder named `4242.x` holding 4242 and 4250 reports 4242, and 4250 once 4242 has
            // ended. Eldest here means the lowest pid, and the empty check above keeps min_element
            // from returning the end.
            const pid_t pid = started && std::find(pids.begin(), pids.end(), *started) != pids.end()
                ? *started
                : *std::min_element(pids.begin(), pids.end());
            // The process may end before its name is read, which leaves the name empty. The stored
            // cgroup path keeps its leading slash.
            programs.push_back({ *user, pid, printableName(readAll("/proc/" + std::to_string(pid) + "/comm")),
                                 cgroup.substr(root.size()) });
        }
    }
    return programs;
}

// Counts program folders with a live process, not processes, so a program with five children is
// one.
int excludedProgramCount()
{
    return int(excludedPrograms().size());
}

} // namespace tarn::exclusion
