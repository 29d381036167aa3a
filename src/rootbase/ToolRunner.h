#pragma once

#include "ProcessRun.h"

#include <string>
#include <vector>

namespace tarn::helper {

// How the root side finds and starts the tools it drives (wg, wg-quick, ip,
// nft, resolvconf): the system's in the helper, a stand-in where the policy
// is tested without root.
class ToolRunner
{
public:
    virtual ~ToolRunner() = default;

    // Absolute path of the named tool, or empty when it is not installed.
    std::string pathOf(const std::string &name) const { return locate(name); }
    // The tool run to its end, as runTool runs it.
    ToolResult run(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &input = std::string()) const
    {
        return start(program, arguments, input);
    }

private:
    virtual std::string locate(const std::string &name) const = 0;
    virtual ToolResult start(const std::string &program, const std::vector<std::string> &arguments,
                             const std::string &input) const = 0;
};

// findTool and runTool: the system's tools, with root's own search path.
const ToolRunner &systemTools();

} // namespace tarn::helper
