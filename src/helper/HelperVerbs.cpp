#include "HelperVerbs.h"

#include "BoundedInput.h"
#include "HelperExit.h"
#include "HelperProtocol.h"

#include <array>
#include <unistd.h>

namespace tarn::helper {

namespace {

    using Request = VerbRequest;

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

std::optional<HelperCall> parseHelperCall(std::span<const std::string_view> arguments)
{
    const HelperVerb *verb = arguments.empty() ? nullptr : findHelperVerb(arguments.front());
    if (verb == nullptr)
        return std::nullopt;
    switch (verb->argument) {
    case VerbArgument::none:
        if (arguments.size() != 1)
            return std::nullopt;
        return HelperCall { verb, false };
    case VerbArgument::killSwitch: {
        const std::optional<bool> armed = arguments.size() == 2 ? parseUpArming(arguments[1]) : std::nullopt;
        if (!armed)
            return std::nullopt;
        return HelperCall { verb, *armed };
    }
    }
    return std::nullopt;
}

std::string helperUsage()
{
    // A verb with a word of its own stands apart: "up armed|unarmed | down|hold|...".
    std::string usage;
    bool apart = false;
    for (const HelperVerb &verb : verbs) {
        const bool own = verb.argument == VerbArgument::killSwitch;
        if (!usage.empty())
            usage += own || apart ? " | " : "|";
        usage += std::string(verb.name);
        if (own)
            usage += " " + std::string(upArmed) + "|" + std::string(upUnarmed);
        apart = own;
    }
    return usage;
}

std::variant<TunnelConfig, int> readVerbInput(const HelperVerb &verb, int descriptor)
{
    switch (verb.input) {
    case VerbInput::unread:
        return TunnelConfig {};
    case VerbInput::nothing: {
        if (::isatty(descriptor) == 1)
            return TunnelConfig {};
        if (!readAtMost(descriptor, 0))
            return refuse(std::string(verb.name) + ": takes nothing on standard input");
        return TunnelConfig {};
    }
    case VerbInput::configuration: {
        const std::optional<std::string> input = readAtMost(descriptor, maxConfigBytes);
        if (!input)
            return refuse("configuration: larger than 8 KiB or unreadable");
        auto parsed = parseTunnelConfig(*input);
        if (const auto *refusal = std::get_if<ConfigRefusal>(&parsed))
            return refuse(refusal->message());
        return std::get<TunnelConfig>(std::move(parsed));
    }
    }
    return fail("unknown input");
}

int performVerb(const HelperVerb &verb, TunnelAndBlock &tunnel, const VerbRequest &request)
{
    const int status = verb.act(tunnel, request);
    return verb.changes ? tunnel.settleDnsGuard(status) : status;
}

} // namespace tarn::helper
