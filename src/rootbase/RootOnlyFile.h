#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::helper {

// Replaces directory/name with the bytes: the directory is made 0700 if
// missing and must be a real directory owned by the helper's user, root
// (never a link); the file is created fresh with mode 0600 (O_EXCL,
// O_NOFOLLOW), synced, and renamed into place. Returns a one-line description of what failed, or nothing.
std::optional<std::string> writeRootOnlyFile(const std::string &directory, const std::string &name,
                                             std::string_view bytes);

// The file's bytes (at most limit of them) when the directory passes the same
// checks and the file is a regular one; nothing when it is absent or unfit.
std::optional<std::string> readRootOnlyFile(const std::string &directory, const std::string &name,
                                            std::size_t limit = std::size_t(64) * 1024);

// Removes directory/name; absent is fine. Returns what failed, or nothing.
std::optional<std::string> removeRootOnlyFile(const std::string &directory, const std::string &name);

// The same directory checks, without creating or writing anything.
std::optional<std::string> checkRootOnlyDirectory(const std::string &directory);

} // namespace tarn::helper
