#pragma once

#include "HelperProtocol.h"

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarn::helper {

// What a step on the excluded programs' cgroups came to. A refusal (the
// process is not the caller's, or has ended) changed nothing.
struct CgroupOutcome {
    enum class Kind { done, refused, failed };
    Kind kind = Kind::done;
    std::string message;

    bool ok() const { return kind == Kind::done; }
    static CgroupOutcome refusal(std::string text) { return { Kind::refused, std::move(text) }; }
    static CgroupOutcome failure(std::string text) { return { Kind::failed, std::move(text) }; }
};

// Why the unified cgroup hierarchy is not mounted at root (so nft cannot
// match a socket's cgroup there), or nothing.
std::optional<std::string> unifiedHierarchyProblem(const std::string &root);

// The cgroups excluded programs live in (root only): <root>/<name> is
// root's; <name>/<uid> is that user's, who may remove the empty cgroups in it
// but never move a process anywhere (every cgroup.procs stays root's); each
// program gets a cgroup of its own in there, made by root, so its children
// follow it.
class ExcludedCgroups
{
public:
    explicit ExcludedCgroups(std::string root = std::string(excludedCgroupRoot),
                             std::string name = std::string(excludedCgroupName));

    // The top cgroup, made (root's, 0755) when missing; made says whether it was.
    std::optional<std::string> prepareTop(bool &made);
    // Removes the top cgroup again (undoes a prepareTop that made it).
    void removeTop();

    // The checks admit makes before it changes anything: refused, or done.
    CgroupOutcome vet(pid_t pid, uid_t caller) const;
    // The process moves into a new cgroup of the caller's when all its user
    // ids are the caller's, checked through a pidfd so that a process id
    // reused meanwhile is never moved; a process that ends halfway is
    // refused and whatever was moved is put back.
    CgroupOutcome admit(pid_t pid, uid_t caller);
    // Every process of the excluded program that pid belongs to goes back to
    // the cgroup the helper runs in (its caller's), its open connections are
    // ended (a socket keeps the cgroup it was made in), and the program's
    // cgroup goes. The caller must own the program (root may put back any).
    CgroupOutcome putBack(pid_t pid, uid_t caller);
    // Removes every program cgroup that holds no process.
    void sweep();

    // The cgroup path nft matches, relative to root ("tarn-excluded").
    const std::string &name() const { return m_name; }

private:
    std::string top() const { return m_root + "/" + m_name; }
    // The helper's own cgroup, or the root one when that is an excluded one.
    std::string homeCgroup() const;
    // Moves every process listed in the cgroup to destination; whether it is empty.
    bool emptyInto(const std::string &cgroup, const std::string &destination);

    std::string m_root;
    std::string m_name;
};

} // namespace tarn::helper
