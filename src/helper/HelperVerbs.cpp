/*
 * Turns the helper's command line into one entry of a verb table and runs it. parseHelperCall
 * finds the verb and checks its words, readVerbInput takes from standard input what the entry asks
 * for, and performVerb calls the entry's function on the tunnel. Lookup, the list of names and the
 * usage text walk the same table, so a verb added there shows up in all three. Whether a verb
 * takes the local network's word is the exception: takesLanArgument decides that by name.
 */
#include "HelperVerbs.h"

#include "BoundedInput.h"
#include "HelperExit.h"
#include "HelperProtocol.h"

#include <array>
#include <unistd.h>

namespace tarn::helper {

namespace {

    using Request = VerbRequest;

    // Each entry gives the name, the argument of its own, what it reads from standard input,
    // whether it changes anything, and the function to run. findHelperVerb hands out pointers into
    // this array, so they stay good while the program runs. The array's size is spelled out and
    // has to grow with the list.
    const std::array<HelperVerb, 12> verbs { {
        { verbUp, VerbArgument::killSwitch, VerbInput::configuration, true,
          [](TunnelAndBlock &tunnel, const Request &r) { return tunnel.up(r.configuration, r.killSwitch); } },
        { verbDown, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.down(); } },
        { verbHold, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.downKeepingBlock(); } },
        { verbRelease, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.release(); } },
        { verbArm, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.arm(); } },
        { verbStatus, VerbArgument::none, VerbInput::unread, false,
          [](TunnelAndBlock &tunnel, const Request &) {
              // The one entry that is marked as changing nothing, so performVerb does not settle
              // the DNS guard after it. A stale guard is dropped here instead, and the answer is
              // 0.
              tunnel.dropStaleDnsGuard();
              return 0;
          } },
        { verbOpenService, VerbArgument::none, VerbInput::nothing, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.openService(); } },
        { verbCloseService, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.closeService(); } },
        { verbLockdownOn, VerbArgument::none, VerbInput::nothing, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.lockdownOn(); } },
        { verbLockdownOff, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.lockdownOff(); } },
        { verbBoot, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Request &) { return tunnel.boot(); } },
        // Programs outside the tunnel touch neither the tunnel nor the block:
        // the helper's main reads the verb's line and runs it itself.
        { verbExclude, VerbArgument::none, VerbInput::unread, true,
          [](TunnelAndBlock &, const Request &) {
              // Reached only when exclude comes through performVerb; it fails rather than report
              // work that was not done.
              return fail("exclude: runs from the helper's main, with its own line of input");
          } },
    } };

} // namespace

std::span<const HelperVerb> helperVerbs()
{
    return verbs;
}

const HelperVerb *findHelperVerb(std::string_view name)
{
    for (const HelperVerb &verb : verbs) {
        if (verb.name == name)
            return &verb;
    }
    return nullptr;
}

std::string helperVerbNames()
{
    std::string names;
    for (const HelperVerb &verb : verbs)
        names += (names.empty() ? "" : "|") + std::string(verb.name);
    return names;
}

namespace {

    // A word that names the local network, well formed or not: its grammar
    // answers it with a reason of its own.
    bool namesLan(std::string_view word)
    {
        constexpr std::string_view prefix = "lan=";
        if (word.size() < prefix.size())
            return false;
        // Capitals are folded, so "LAN=allow" also counts as naming the network and is judged by
        // parseLanArgument instead of being turned away as a foreign word.
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = word[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefix[i])
                return false;
        }
        return true;
    }

    HelperCallRefusal refusedFor(const HelperVerb &verb, const std::string &why)
    {
        return { false, std::string(verb.name) + ": " + why };
    }

} // namespace

// Refusals come in two forms. An unknown verb, a missing arming word or a foreign word gives a
// default HelperCallRefusal; a local network word that is misplaced, repeated or malformed gives
// one with a sentence. So "down lan=allow" is told that down takes no argument, while "down foo"
// gets the default.
std::variant<HelperCall, HelperCallRefusal> parseHelperCall(std::span<const std::string_view> arguments)
{
    const HelperVerb *verb = arguments.empty() ? nullptr : findHelperVerb(arguments.front());
    if (verb == nullptr)
        return HelperCallRefusal {};
    HelperCall call { verb, false, std::nullopt };
    // A verb was found, so there is at least one argument and subspan(1) is in range.
    std::span<const std::string_view> rest = arguments.subspan(1);
    if (verb->argument == VerbArgument::killSwitch) {
        const std::optional<bool> armed = rest.empty() ? std::nullopt : parseUpArming(rest.front());
        if (!armed)
            return HelperCallRefusal {};
        call.killSwitch = *armed;
        rest = rest.subspan(1);
    }
    // Past the verb's own words only the local network's word may follow.
    for (const std::string_view word : rest) {
        if (!namesLan(word))
            return HelperCallRefusal {};
    }
    if (!takesLanArgument(verb->name)) {
        if (!rest.empty())
            return refusedFor(*verb, "takes no argument");
        return call;
    }
    if (rest.size() > 1)
        return refusedFor(*verb, "takes one argument at most");
    // Without the word the local network is blocked. For verbs that do not take it, lan stays
    // empty, which keeps "does not apply" distinct from "blocked".
    call.lan = rest.empty() ? LanSharing::blocked : parseLanArgument(rest.front());
    if (!call.lan) {
        return refusedFor(*verb,
                          "the argument must be " + std::string(lanAllowedArgument) + " or "
                              + std::string(lanBlockedArgument));
    }
    return call;
}

std::string helperUsage()
{
    // A verb with words of its own stands apart:
    // "up armed|unarmed [lan=allow|lan=block] | down|hold|release | arm [lan=allow|lan=block] | ...".
    const std::string lanWords = " [" + std::string(lanAllowedArgument) + "|" + std::string(lanBlockedArgument) + "]";
    std::string usage;
    // Remembers whether the verb before had words of its own, so that the wide separator stands on
    // both sides of such a verb and plain neighbours share a bare bar.
    bool apart = false;
    for (const HelperVerb &verb : verbs) {
        const bool killSwitch = verb.argument == VerbArgument::killSwitch;
        const bool lan = takesLanArgument(verb.name);
        if (!usage.empty())
            usage += killSwitch || lan || apart ? " | " : "|";
        usage += std::string(verb.name);
        if (killSwitch)
            usage += " " + std::string(upArmed) + "|" + std::string(upUnarmed);
        if (lan)
            usage += lanWords;
        apart = killSwitch || lan;
    }
    return usage;
}

// An int in the answer is an exit status whose message refuse or fail has already written, so the
// caller need not report it again.
std::variant<TunnelConfig, int> readVerbInput(const HelperVerb &verb, int descriptor)
{
    switch (verb.input) {
    case VerbInput::unread:
        return TunnelConfig {};
    case VerbInput::nothing: {
        // On a terminal the read would wait until the user ended the input by hand, so a terminal
        // counts as nothing given.
        if (::isatty(descriptor) == 1)
            return TunnelConfig {};
        // With a limit of 0, a single byte is already too much.
        if (!readAtMost(descriptor, 0))
            return refuse(std::string(verb.name) + ": takes nothing on standard input");
        return TunnelConfig {};
    }
    case VerbInput::configuration: {
        const std::optional<std::string> input = readAtMost(descriptor, maxConfigBytes);
        // Too large and unreadable both arrive as an empty optional, hence one message for the
        // two.
        if (!input)
            return refuse("configuration: larger than 8 KiB or unreadable");
        auto parsed = parseTunnelConfig(*input);
        if (const auto *refusal = std::get_if<ConfigRefusal>(&parsed))
            return refuse(refusal->message());
        return std::get<TunnelConfig>(std::move(parsed));
    }
    }
    // The switch has no default, so a compiler can warn about a kind of input it does not handle;
    // a value outside the named kinds ends here.
    return fail("unknown input");
}

// After a verb that changes something, settleDnsGuard gets the verb's status and its answer
// becomes the exit status, so it has to run after act.
int performVerb(const HelperVerb &verb, TunnelAndBlock &tunnel, const VerbRequest &request)
{
    const int status = verb.act(tunnel, request);
    return verb.changes ? tunnel.settleDnsGuard(status) : status;
}

} // namespace tarn::helper
