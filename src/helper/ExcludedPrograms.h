#pragma once

#include "ExcludedCgroups.h"
#include "ExclusionRequest.h"
#include "HelperLock.h"

#include <string>
#include <sys/types.h>

namespace tarn::helper {

// The exclude verb for the calling user: the cgroup and the table are
// checked and loaded before the process moves, so its first packet already
// goes around the tunnel. On a system without cgroup v2, or with an nft that
// cannot match a socket's cgroup, it fails with one line and changes nothing.
CgroupOutcome runExclusion(const ExclusionRequest &request, uid_t caller);

// The whole verb as the helper runs it: its one line read from standard
// input (and refused whole unless it fits) before the lock is taken in the
// directory, then the work; what failed on standard error. Its exit status.
int runExcludeVerb(HelperLock &lock, const std::string &directory, uid_t caller);

// Run after every verb: where the table is loaded, it marks with the mark
// the tunnel has now (wg-quick may have picked another than the usual one).
void keepExclusionMark();

} // namespace tarn::helper
