/*
 * Takes a program out of the tunnel, puts one back, or clears away cgroups that ended programs
 * left. runExcludeVerb parses the request before it waits for the lock, runExclusion does the work
 * through ExcludedCgroups, and the outcome becomes an exit status with a line on standard error
 * when it is not done. A start runs in a fixed order: vet the process, find nft, make the top
 * cgroup, load the table, and move the process last. keepExclusionMark uses the same loader to
 * renew a table whose mark no longer matches the tunnel's.
 */
#include "ExcludedPrograms.h"

#include "BoundedInput.h"
#include "ExclusionRuleset.h"
#include "KillSwitch.h"
#include "ProcessRun.h"

#include <cstdio>
#include <net/if.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

    using killswitch::exclusionTable;
    using killswitch::Fwmark;
    using killswitch::KillSwitch;
    using killswitch::renderExclusionTable;
    using killswitch::tableFamily;
    using killswitch::usualFwmark;

    const std::string tunnel(tunnelInterface);

    // The tunnel's own mark while ours is up, the usual one otherwise: the
    // one the kill switch's table lets out.
    Fwmark currentMark()
    {
        if (::if_nametoindex(tunnel.c_str()) == 0)
            return Fwmark { usualFwmark };
        std::string failure;
        const std::optional<Fwmark> mark = KillSwitch().tunnelMark(failure);
        // A mark that cannot be read, or one that holds no value, gives way to the usual one, so
        // keepExclusionMark can dereference the value without a check.
        return mark && mark->value ? *mark : Fwmark { usualFwmark };
    }

    // The last line with text on it, without trailing blanks: "a\nb \n\n" gives "b", and blanks
    // alone give an empty string.
    std::string lastLine(const std::string &text)
    {
        const std::size_t end = text.find_last_not_of(" \t\r\n");
        if (end == std::string::npos)
            return {};
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
    }

    // Nothing once nft has taken the table; otherwise the runner's own error or, when that is
    // empty, the last line of the tool's error output.
    std::optional<std::string> loadTable(const std::string &nft, const std::string &cgroupName)
    {
        const ToolResult result = runTool(nft, { "-f", "-" }, renderExclusionTable(currentMark(), tunnel, cgroupName));
        if (result.succeeded())
            return std::nullopt;
        return result.error.empty() ? lastLine(result.err) : result.error;
    }

} // namespace

CgroupOutcome runExclusion(const ExclusionRequest &request, uid_t caller)
{
    using Kind = ExclusionRequest::Kind;
    const std::string root(excludedCgroupRoot);
    if (auto problem = unifiedHierarchyProblem(root))
        return CgroupOutcome::failure(*problem);
    ExcludedCgroups cgroups;
    if (request.kind == Kind::sweep) {
        cgroups.sweep();
        return CgroupOutcome {};
    }
    // A stop needs no nft and leaves the table loaded. The sweep runs whatever putBack came to,
    // but the caller gets putBack's outcome.
    if (request.kind == Kind::stop) {
        CgroupOutcome outcome = cgroups.putBack(request.pid, caller);
        cgroups.sweep();
        return outcome;
    }

    cgroups.sweep();
    // Vetted before anything is made or loaded, so a refused process leaves no top cgroup or table
    // behind. admit checks again, as the process may end while nft runs.
    if (CgroupOutcome vetted = cgroups.vet(request.pid, caller); !vetted.ok())
        return vetted;
    const std::string nft = findTool("nft");
    if (nft.empty())
        return CgroupOutcome::failure("Apps outside the tunnel need nft (package nftables).");
    bool made = false;
    if (auto problem = cgroups.prepareTop(made))
        return CgroupOutcome::failure(*problem);
    // nft finds the cgroup by its path when the table loads, so it is made first.
    if (auto problem = loadTable(nft, cgroups.name())) {
        // A top cgroup that was there before this call may hold other excluded programs, so it
        // stays.
        if (made)
            cgroups.removeTop();
        return CgroupOutcome::failure("Apps outside the tunnel need an nft that matches a socket's cgroup "
                                      "(nftables 1.0 or later): "
                                      + *problem);
    }
    return cgroups.admit(request.pid, caller);
}

int runExcludeVerb(HelperLock &lock, const std::string &directory, uid_t caller)
{
    // The longest valid line, "start 4194304" with its newline, is 14 bytes, so 64 leaves ample
    // room.
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, 64);
    const std::optional<ExclusionRequest> request = input ? parseExclusionRequest(*input) : std::nullopt;
    const auto say = [](std::string_view prefix, const std::string &message) {
        std::fprintf(stderr, "%.*s%s\n", int(prefix.size()), prefix.data(), message.c_str());
    };
    if (!request) {
        say(refusalPrefix, "exclude: takes one line: start <pid>, stop <pid> or sweep");
        return refusalExitStatus;
    }
    if (auto problem = lock.take(directory, true)) {
        say("tarn-helper: ", *problem);
        return failureExitStatus;
    }
    const CgroupOutcome outcome = runExclusion(*request, caller);
    switch (outcome.kind) {
    case CgroupOutcome::Kind::done:
        return 0;
    case CgroupOutcome::Kind::refused:
        say(refusalPrefix, outcome.message);
        return refusalExitStatus;
    case CgroupOutcome::Kind::failed:
        break;
    }
    say("tarn-helper: ", outcome.message);
    return failureExitStatus;
}

void keepExclusionMark()
{
    const std::string nft = findTool("nft");
    if (nft.empty())
        return;
    const ToolResult listed = runTool(nft, { "list", "table", tableFamily, exclusionTable });
    if (!listed.succeeded())
        return;
    char expected[32];
    // Spelled as nft prints a mark, with eight hexadecimal digits: 51820 is looked for as
    // 0x0000ca6c.
    std::snprintf(expected, sizeof expected, "meta mark set 0x%08x", *currentMark().value);
    if (listed.out.find(expected) != std::string::npos)
        return;
    loadTable(nft, std::string(excludedCgroupName));
}

} // namespace tarn::helper
