#pragma once

#include "TunnelAndBlock.h"
#include "TunnelConfigGrammar.h"

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarn::helper {

// What a verb takes on standard input, read and checked before the lock.
enum class VerbInput {
    unread, // standard input is left alone
    nothing, // anything there is refused: what the verb needs is root's to know
    configuration, // the tunnel's configuration, refused whole unless it fits the grammar
};

// One verb of the helper: its name (the helper's only argument, and what
// polkit matches), what it reads, whether it changes the machine (and so
// takes the lock alone and settles the DNS guard after), and what it does.
struct HelperVerb {
    std::string_view name;
    VerbInput input;
    bool changes;
    int (*act)(TunnelAndBlock &tunnel, const TunnelConfig &configuration);
};

// Every verb, the one list the helper dispatches from.
std::span<const HelperVerb> helperVerbs();
// The verb of that name, or nothing.
const HelperVerb *findHelperVerb(std::string_view name);
// "up|down|...": the verbs for the usage line.
std::string helperVerbNames();

// The verb's input from the descriptor: the configuration for `up` (an
// empty one for verbs that read none), or the refusal's exit status, said.
std::variant<TunnelConfig, int> readVerbInput(const HelperVerb &verb, int descriptor);

// The verb on the tunnel and block as they are now; a verb that changes it leaves the
// DNS guard settled.
int performVerb(const HelperVerb &verb, TunnelAndBlock &tunnel, const TunnelConfig &configuration);

} // namespace tarn::helper
