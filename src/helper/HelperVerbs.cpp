#include "HelperVerbs.h"

#include "BoundedInput.h"
#include "HelperExit.h"
#include "HelperProtocol.h"

#include <array>
#include <unistd.h>

namespace tarn::helper {

namespace {

    using Configuration = TunnelConfig;

    const std::array<HelperVerb, 12> verbs { {
        { verbUp, VerbInput::configuration, true,
          [](TunnelAndBlock &tunnel, const Configuration &c) { return tunnel.up(c); } },
        { verbDown, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.down(); } },
        { verbHold, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.downKeepingBlock(); } },
        { verbRelease, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.release(); } },
        { verbArm, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.arm(); } },
        { verbStatus, VerbInput::unread, false,
          [](TunnelAndBlock &tunnel, const Configuration &) {
              tunnel.dropStaleDnsGuard();
              return 0;
          } },
        { verbOpenService, VerbInput::nothing, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.openService(); } },
        { verbCloseService, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.closeService(); } },
        { verbLockdownOn, VerbInput::nothing, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.lockdownOn(); } },
        { verbLockdownOff, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.lockdownOff(); } },
        { verbBoot, VerbInput::unread, true,
          [](TunnelAndBlock &tunnel, const Configuration &) { return tunnel.boot(); } },
        // Programs outside the tunnel touch neither the tunnel nor the block:
        // the helper's main reads the verb's line and runs it itself.
        { verbExclude, VerbInput::unread, true,
          [](TunnelAndBlock &, const Configuration &) {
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

int performVerb(const HelperVerb &verb, TunnelAndBlock &tunnel, const TunnelConfig &configuration)
{
    const int status = verb.act(tunnel, configuration);
    return verb.changes ? tunnel.settleDnsGuard(status) : status;
}

} // namespace tarn::helper
