#pragma once

#include <optional>
#include <string>

namespace tarn::helper {

// One helper at a time changes the machine: every verb that changes anything
// takes this lock (readers share it). It is held while the verb runs and the
// report is read, and released before anything is printed, so a caller that
// stops reading its output holds up nobody else.
class HelperLock
{
public:
    HelperLock() = default;
    ~HelperLock();
    HelperLock(const HelperLock &) = delete;
    HelperLock &operator=(const HelperLock &) = delete;

    // Waits for the lock in the directory (made root-only when missing).
    // Returns what failed, or nothing once the lock is held (or, for a
    // reader on a machine where the helper never ran, nothing to wait for).
    std::optional<std::string> take(const std::string &directory, bool exclusive);
    void release();

private:
    int m_fd = -1;
};

} // namespace tarn::helper
