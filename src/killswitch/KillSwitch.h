#pragma once

#include "Fwmark.h"
#include "HelperProtocol.h"
#include "ProcessRun.h"
#include "Ruleset.h"

#include <optional>
#include <string>
#include <vector>

namespace killswitch {

// Whether a step worked; when not, a sentence for the user.
struct Outcome {
    bool ok = true;
    std::string message;

    static Outcome failure(std::string text) { return Outcome { false, std::move(text) }; }
};

using Block = tarn::helper::StatusReport::Block;

// Holds and releases the table (root only). Every change is one `nft -f -`.
// While the block is asked for, a root-only record keeps the table as nft
// listed it right after loading; the block holds only while nft still lists
// exactly that, so a flushed or edited table is never taken for a block.
class KillSwitch
{
public:
    // Where the tools and the record are; the defaults are the real system.
    struct Setup {
        std::string nft = tarn::helper::findTool("nft");
        std::string wg = tarn::helper::findTool("wg");
        std::string tunnelInterface = std::string(tarn::helper::tunnelInterface);
        std::string stateDirectory = std::string(tarn::helper::runDirectory);
        Exceptions exceptions = systemExceptions();
        // Users whose DNS may pass while the service is open (root's, and the
        // system resolver's, which asks upstream for everyone's lookups).
        std::vector<std::uint32_t> resolvingUsers = systemResolvingUsers();
    };

    KillSwitch();
    explicit KillSwitch(Setup setup);

    // Loads the table (or replaces the one held) accepting the given mark.
    Outcome hold(const Fwmark &acceptedMark);
    // Removes the table and its record if the block was asked for.
    Outcome release();
    // What the block is now, checked against nft's own listing.
    Block state() const;

    // Lets TCP to the addresses' port, and DNS from root and the system
    // resolver, through the held block for the given seconds.
    Outcome openService(const Opening &opening);
    Outcome closeService();

    // `wg show <interface> fwmark`, parsed; absent (with a message) when the
    // tool fails or prints something else.
    std::optional<Fwmark> tunnelMark(std::string &failure) const;

    static Exceptions systemExceptions();
    static std::vector<std::uint32_t> systemResolvingUsers();

private:
    Outcome load(const std::string &ruleset, const std::string &action);
    std::optional<std::string> listTable() const;
    bool recorded() const;

    Setup m_setup;
};

} // namespace killswitch
