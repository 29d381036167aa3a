#pragma once

#include "TunnelAndBlock.h"
#include "TunnelConfigGrammar.h"

#include <optional>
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

// What the verb takes after its name.
enum class VerbArgument {
    none,
    killSwitch, // armed or unarmed: whether the block comes with the tunnel
};

// What a verb was asked with: the configuration it read (empty for verbs that
// read none) and the kill switch its argument names.
struct VerbRequest {
    TunnelConfig configuration;
    bool killSwitch = false;
};

// One verb of the helper: its name (the helper's first argument, and what
// polkit matches), what it takes after it, what it reads, whether it changes
// the machine (and so takes the lock alone and settles the DNS guard after),
// and what it does.
struct HelperVerb {
    std::string_view name;
    VerbArgument argument;
    VerbInput input;
    bool changes;
    int (*act)(TunnelAndBlock &tunnel, const VerbRequest &request);
};

// The verb the helper's arguments name, with what its own argument says.
struct HelperCall {
    const HelperVerb *verb = nullptr;
    bool killSwitch = false;
};

// Every verb, the one list the helper dispatches from.
std::span<const HelperVerb> helperVerbs();
// The verb of that name, or nothing.
const HelperVerb *findHelperVerb(std::string_view name);
// "up|down|...": the verbs' names.
std::string helperVerbNames();
// The arguments after the helper's own name, or nothing when they do not
// fit: a verb alone, or up with exactly one of armed and unarmed.
std::optional<HelperCall> parseHelperCall(std::span<const std::string_view> arguments);
// "up armed|unarmed | down|...": what the usage line shows.
std::string helperUsage();

// The verb's input from the descriptor: the configuration for `up` (an
// empty one for verbs that read none), or the refusal's exit status, said.
std::variant<TunnelConfig, int> readVerbInput(const HelperVerb &verb, int descriptor);

// The verb on the tunnel and block as they are now; a verb that changes it leaves the
// DNS guard settled.
int performVerb(const HelperVerb &verb, TunnelAndBlock &tunnel, const VerbRequest &request);

} // namespace tarn::helper
