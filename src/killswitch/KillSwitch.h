#pragma once

#include "Fwmark.h"
#include "HelperProtocol.h"
#include "Ruleset.h"
#include "ToolRunner.h"
#include "TunnelConfigGrammar.h"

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

// Loads and removes the table (root only). Every change is one `nft -f -`.
// While the block is asked for, a root-only record keeps the table as nft
// listed it right after loading; the block holds only while nft still lists
// exactly that, so a flushed or edited table is never taken for a block.
class KillSwitch
{
public:
    // Where the tools and the record are; the defaults are the real system.
    struct Setup {
        const tarn::helper::ToolRunner *tools = &tarn::helper::systemTools();
        std::string nft = tools->pathOf("nft");
        std::string wg = tools->pathOf("wg");
        std::string tunnelInterface = std::string(tarn::helper::tunnelInterface);
        std::string stateDirectory = std::string(tarn::helper::runDirectory);
        Exceptions exceptions = systemExceptions();
    };

    KillSwitch();
    explicit KillSwitch(Setup setup);

    // Loads the table (or replaces the one held) accepting the given mark.
    Outcome loadBlock(const Fwmark &acceptedMark);
    // Removes the table and its record if the block was asked for.
    Outcome release();
    // What the block is now, checked against nft's own listing.
    Block state() const;

    // Lets one user's TCP to the addresses' port through the held block for
    // the given seconds.
    Outcome openService(const Opening &opening);
    Outcome closeService();
    // The service's addresses the held block lets through now: lockdown's
    // (when the table was loaded with them) and a live opening's; none
    // without a held block.
    std::vector<std::string> serviceAddresses() const;

    // Lets DNS from root and the system resolver to these servers only
    // through the held block, for root's own lookup (the seconds bound it
    // should the helper die), and shuts it again.
    Outcome openResolvers(const std::vector<tarn::helper::IpAddress> &servers, int seconds);
    Outcome closeResolvers();

    // The small table that keeps DNS in the tunnel while the kill switch is
    // off, loaded (or replaced) and removed; present or not.
    Outcome guardDns(const Fwmark &acceptedMark);
    Outcome unguardDns();
    // Some table of that name is there.
    bool dnsGuarded() const;
    // The guard is there exactly as it was loaded (checked like the block).
    bool dnsGuardHeld() const;

    // `wg show <interface> fwmark`, parsed; absent (with a message) when the
    // tool fails or prints something else.
    std::optional<Fwmark> tunnelMark(std::string &failure) const;

    static Exceptions systemExceptions();

private:
    Outcome load(const std::string &ruleset, const std::string &action);
    // One of our tables as nft lists it, tersely; nothing when it is not loaded.
    std::optional<std::string> listTable(const char *name) const;
    bool tableListed() const;
    bool recorded() const;

    Setup m_setup;
};

} // namespace killswitch
