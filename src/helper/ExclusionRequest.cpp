/*
 * Turns the one line of an exclusion request into a kind and a process id, or into nothing when it
 * does not fit exactly. The final newline is required and stripped first; what is left must be the
 * lone word, or a word, one space and a process id.
 */
#include "ExclusionRequest.h"

#include <utility>

namespace tarn::helper {

namespace {

    std::optional<pid_t> parseProcessId(std::string_view digits)
    {
        // Seven digits at most keep the sum within pid_t (9999999 at worst) until the range check
        // below. Refusing a leading zero also rules out process 0.
        if (digits.empty() || digits.size() > 7 || digits.front() == '0')
            return std::nullopt;
        pid_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > maxProcessId)
            return std::nullopt;
        return value;
    }

} // namespace

std::optional<ExclusionRequest> parseExclusionRequest(std::string_view text)
{
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    if (text == "sweep")
        return ExclusionRequest { ExclusionRequest::Kind::sweep, 0 };
    for (const auto &[word, kind] : { std::pair { std::string_view("start "), ExclusionRequest::Kind::start },
                                      std::pair { std::string_view("stop "), ExclusionRequest::Kind::stop } }) {
        if (!text.starts_with(word))
            continue;
        if (const std::optional<pid_t> pid = parseProcessId(text.substr(word.size())))
            return ExclusionRequest { kind, *pid };
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tarn::helper
