#pragma once

#include "ToolRunner.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The tools the helper drives, played in memory so its policy runs without
// root: one WireGuard interface that wg-quick brings up and down, nft tables
// loaded from the scripts fed to `nft -f -` and listed back as loaded, and
// empty routing tables. Each run that changes something is noted in words.
class FakeRootTools final : public tarn::helper::ToolRunner
{
public:
    explicit FakeRootTools(std::string interfaceName);

    // The interface of our name, as if_nametoindex sees it: its index, or 0.
    unsigned interfaceIndex(const std::string &name) const;
    // An interface of our name that someone else brought up.
    void bringUpForeign();
    // What a reboot leaves: no interface and no tables.
    void reboot();

    // Tools that are not installed.
    std::set<std::string> missing;
    // wg-quick up fails with this exit status and line when set.
    int wgQuickUpFailure = 0;

    // The runs that changed something, in words ("wg-quick up", "nft load
    // block mark 51820", "nft remove dns guard"...), since the last take.
    std::vector<std::string> takeChanges();
    // The tables loaded now, by name.
    std::set<std::string> tables() const;

private:
    std::string locate(const std::string &name) const override;
    tarn::helper::ToolResult start(const std::string &program, const std::vector<std::string> &arguments,
                                   const std::string &input) const override;

    tarn::helper::ToolResult wg(const std::vector<std::string> &arguments) const;
    tarn::helper::ToolResult wgQuick(const std::vector<std::string> &arguments) const;
    tarn::helper::ToolResult nft(const std::vector<std::string> &arguments, const std::string &input) const;

    std::string m_interfaceName;
    // Runs change the world through a const interface, as real tools do.
    mutable unsigned m_index = 0;
    mutable std::string m_fwmark = "off";
    mutable std::map<std::string, std::string> m_tables;
    mutable std::vector<std::string> m_changes;
};
