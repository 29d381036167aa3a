/*
 * Provides the ToolRunner that passes lookups to findTool and starts to runTool, shared through
 * systemTools.
 */
#include "ToolRunner.h"

namespace tarn::helper {

namespace {

    class SystemTools final : public ToolRunner
    {
        std::string locate(const std::string &name) const override { return findTool(name); }
        ToolResult start(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &input) const override
        {
            return runTool(program, arguments, input);
        }
    };

} // namespace

const ToolRunner &systemTools()
{
    // Built once, on the first call, and kept until program exit, so callers may hold the
    // reference.
    static const SystemTools tools;
    return tools;
}

} // namespace tarn::helper
