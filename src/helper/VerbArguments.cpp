/*
 * Checks the number of words against the verb first, then the word itself, and returns either
 * typed values or a message starting with the verb.
 */
#include "VerbArguments.h"

namespace tarn::helper {

std::variant<VerbArguments, std::string> parseVerbArguments(std::string_view verb,
                                                            const std::vector<std::string_view> &words)
{
    VerbArguments arguments;
    if (!takesLanArgument(verb)) {
        if (!words.empty())
            return std::string(verb) + ": takes no argument";
        return arguments;
    }
    if (words.size() > 1)
        return std::string(verb) + ": takes one argument at most";
    // With no word the result stays blocked; a word replaces this default, and one that does not
    // parse leaves lan empty, which is refused.
    arguments.lan = LanSharing::blocked;
    if (words.empty())
        return arguments;
    arguments.lan = parseLanArgument(words.front());
    if (!arguments.lan) {
        return std::string(verb) + ": the argument must be " + std::string(lanAllowedArgument) + " or "
            + std::string(lanBlockedArgument);
    }
    return arguments;
}

} // namespace tarn::helper
