#pragma once

#include "HelperProtocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::helper {

// What a request says after its verb, as typed values.
struct VerbArguments {
    // Set for the verbs that take the local network's word (absent, it is
    // blocked); unset for every other verb.
    std::optional<LanSharing> lan;
    friend bool operator==(const VerbArguments &, const VerbArguments &) = default;
};

// The words after the verb: none, or one LAN argument for a verb that takes
// it. Anything else is refused whole, with the reason.
std::variant<VerbArguments, std::string> parseVerbArguments(std::string_view verb,
                                                            const std::vector<std::string_view> &words);

} // namespace tarn::helper
