/*
 * Settles which service origin root uses, from a file only root can write or from a built-in
 * fallback. readHelperConfig checks the folder and the opened file, then hands the bytes to
 * parseHelperConfig, which goes line by line and leaves the value of the one known key to
 * parseServiceOrigin. The fallback serves only when the file does not exist; other trouble comes
 * back as a sentence, so a damaged file does not quietly turn into the built-in origin.
 */
#include "HelperConfig.h"

#include "BoundedInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

    constexpr std::string_view originKey = "service-origin";

    // Strips spaces and tabs only. A carriage return does not get this far, as the check for
    // control characters refuses its line first.
    std::string_view trimmed(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    // Root's and writable by root alone: nobody else can have put the origin there.
    bool rootsAlone(const struct stat &status)
    {
        return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

} // namespace

std::optional<ServiceOrigin> parseServiceOrigin(std::string_view text)
{
    std::uint16_t defaultPort = 0;
    if (text.starts_with("https://")) {
        text.remove_prefix(8);
        defaultPort = 443;
    } else if (text.starts_with("http://")) {
        text.remove_prefix(7);
        defaultPort = 80;
    } else {
        return std::nullopt;
    }
    if (text.ends_with('/'))
        text.remove_suffix(1);
    if (text.empty() || text.find_first_of("/?#@") != std::string_view::npos)
        return std::nullopt;
    // The port is given when a colon follows the host (after the brackets of an IPv6 address).
    const std::size_t hostEnd = text.starts_with('[') ? text.find(']') : 0;
    // An opening bracket without its closing one.
    if (hostEnd == std::string_view::npos)
        return std::nullopt;
    // The search starts at the closing bracket, so colons inside the address do not count: under
    // https "[::1]" becomes "[::1]:443", while "[::1]:8443" stays as it is.
    const bool hasPort = text.find(':', hostEnd) != std::string_view::npos;
    const std::string authority = hasPort ? std::string(text) : std::string(text) + ":" + std::to_string(defaultPort);
    // An unbracketed IPv6 address would read as host and port: one colon at most outside brackets.
    if (!text.starts_with('[') && text.find(':') != text.rfind(':'))
        return std::nullopt;
    const std::optional<Endpoint> endpoint = parseEndpointText(authority);
    if (!endpoint || endpoint->port == 0)
        return std::nullopt;
    return ServiceOrigin { endpoint->host, endpoint->port };
}

std::variant<ServiceOrigin, std::string> parseHelperConfig(std::string_view text)
{
    if (text.size() > maxHelperConfigBytes)
        return std::string("larger than 4 KiB");
    std::optional<ServiceOrigin> origin;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline uses up the whole text, which ends the loop; otherwise end
        // + 1 steps over the newline.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        for (const char c : line) {
            // Where char is signed, the bytes of UTF-8 text are negative and would pass for
            // control characters without the cast.
            if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7f)
                return where + "a control character";
        }
        const std::string_view content = trimmed(line);
        if (content.empty() || content.starts_with('#'))
            continue;
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            return where + "not <key> = <value>";
        if (trimmed(content.substr(0, equals)) != originKey)
            return where + "unknown key";
        if (origin)
            return where + "service-origin given twice";
        origin = parseServiceOrigin(trimmed(content.substr(equals + 1)));
        if (!origin)
            return where + "not an http(s)://host[:port] origin";
    }
    if (!origin)
        return std::string("no service-origin");
    return *origin;
}

std::variant<ServiceOrigin, std::string> readHelperConfig(const std::string &directory, const std::string &name,
                                                          std::string_view fallbackOrigin)
{
    const std::string path = directory + "/" + name;
    const auto unfit
        = [&path](const std::string &why) { return "The helper's configuration " + path + " " + why + "."; };
    struct stat directoryStatus {
    };
    // A missing folder is let through: the open below then fails with ENOENT too and leads to the
    // fallback. lstat does not follow a link, so a link in the folder's place is no directory and
    // is refused.
    if (::lstat(directory.c_str(), &directoryStatus) != 0) {
        if (errno != ENOENT)
            return unfit(std::string("cannot be inspected: ") + std::strerror(errno));
    } else if (!S_ISDIR(directoryStatus.st_mode) || !rootsAlone(directoryStatus)) {
        return unfit("is in a folder that is not root's alone");
    }
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // waiting for a writer when the name is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            return unfit(std::string("cannot be opened: ") + std::strerror(errno));
        if (std::optional<ServiceOrigin> origin = parseServiceOrigin(fallbackOrigin))
            return *origin;
        return unfit("is absent and the built-in origin does not parse");
    }
    struct stat status {
    };
    // fstat asks about the file already open, so the file checked is the file read even if the
    // name passes to another one meanwhile.
    const bool fit = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && rootsAlone(status);
    const std::optional<std::string> bytes = fit ? readAtMost(fd, maxHelperConfigBytes) : std::nullopt;
    ::close(fd);
    if (!fit)
        return unfit("is not a regular file writable by root alone");
    if (!bytes)
        return unfit("is larger than 4 KiB or unreadable");
    auto parsed = parseHelperConfig(*bytes);
    if (const auto *why = std::get_if<std::string>(&parsed))
        return unfit("is refused: " + *why);
    return parsed;
}

} // namespace tarn::helper
