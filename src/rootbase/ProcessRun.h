#pragma once

#include <string>
#include <vector>

namespace tarn::helper {

// What a finished tool left behind. exitCode is -1 when it could not be
// started or did not exit normally; error then says why.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string error;

    bool succeeded() const { return exitCode == 0; }
};

// The only search path a tool run by root ever sees, whoever called the
// helper: the system's tool folders, joined for PATH.
std::string toolSearchPath();

// Absolute path of an executable named `name` in the system's tool folders, or empty.
std::string findTool(const std::string &name);

// Runs the program by argument list (no shell) with only PATH=toolSearchPath
// and LC_ALL=C in its environment, every signal at its default and none
// blocked, feeds it `input` on standard input and collects both output
// streams until it exits. The only way the root side starts a process.
ToolResult runTool(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &input = std::string());

// What a tool printed, passed on to the helper's standard error with every
// control character but the line feed dropped, so the caller sees its words
// and never its terminal codes.
void relayOutput(const ToolResult &result);

} // namespace tarn::helper
