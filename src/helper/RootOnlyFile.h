#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::helper {

// Replaces directory/name with the bytes: the directory is made 0700 if
// missing and must be a real directory owned by root (never a link); the file
// is created fresh with mode 0600 (O_EXCL, O_NOFOLLOW), synced, and renamed
// into place. Returns a one-line description of what failed, or nothing.
std::optional<std::string> writeRootOnlyFile(const std::string &directory, const std::string &name,
                                             std::string_view bytes);

// The same directory checks, without creating or writing anything.
std::optional<std::string> checkRootOnlyDirectory(const std::string &directory);

} // namespace tarn::helper
