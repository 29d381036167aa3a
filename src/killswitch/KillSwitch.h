#pragma once

#include "Fwmark.h"
#include "ToolRun.h"

#include <optional>
#include <string>

namespace killswitch {

// A file that exists while the table is held (from just before it is loaded
// until just after it is removed), readable by everyone:
// the unprivileged app cannot list the ruleset, but can see this.
inline constexpr const char *heldMarkerPath = "/run/tarn-killswitch";

// Whether a step worked; when not, a sentence for the user.
struct Outcome {
    bool ok = true;
    std::string message;

    static Outcome failure(std::string text) { return Outcome { false, std::move(text) }; }
};

// Holds and releases the table (root only). Every change is one `nft -f -`.
class KillSwitch
{
public:
    // Where the tools and the marker are; the defaults are the real system.
    struct Setup {
        std::string nft = findTool("nft");
        std::string wg = findTool("wg");
        std::string tunnelInterface = "wg0";
        std::string markerPath = heldMarkerPath;
    };

    KillSwitch();
    explicit KillSwitch(Setup setup);

    // Loads the table (or replaces the one held) accepting the given mark.
    Outcome hold(const Fwmark &acceptedMark);
    // Reads the mark the live tunnel gives its packets and holds the table with it.
    Outcome adoptTunnelMark();
    // Removes the table if it is there (if the marker is: the two go together).
    Outcome release();

    // `wg show <interface> fwmark`, parsed; absent (with a message) when the
    // tool fails or prints something else.
    std::optional<Fwmark> tunnelMark(std::string &failure) const;

private:
    Outcome load(const std::string &ruleset, const std::string &action);
    // Anything at the marker's path but a clear "no such file" counts as held.
    bool markerPresent() const;
    Outcome setMarker(bool held);

    Setup m_setup;
};

} // namespace killswitch
