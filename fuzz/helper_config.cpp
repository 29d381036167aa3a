// The root helper's configuration grammar, which reads bytes the unprivileged
// client sends. Input: the configuration text. Whatever the grammar accepts
// must render to a file that parses back to the same value, holds only the
// keys the helper allows, and carries no control character or non-ASCII byte.
#include "TunnelConfigGrammar.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

// The detail is written by its length because a string_view need not end in NUL. A failed check
// does not return, so the code after a call may rely on the condition.
void check(bool holds, const char *property, std::string_view detail = "")
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n", property);
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::abort();
}

void checkRendered(const std::string &text)
{
    // The transparent comparator lets contains() take a string_view without building a std::string
    // for each line.
    static const std::set<std::string, std::less<>> allowed { "PrivateKey",         "Address",  "DNS",
                                                              "PublicKey",          "Endpoint", "AllowedIPs",
                                                              "PersistentKeepalive" };
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one.
    check(std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }),
          "only printable ASCII and line feeds", text);
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        check(end != std::string::npos, "every line ends with a line feed", text);
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // The increment stands first in the condition so that skipped lines are counted too. The
        // first line gets no check beyond the byte test above, whatever it holds.
        if (++lineNumber == 1 || line.empty() || line == "[Interface]" || line == "[Peer]")
            continue;
        const std::size_t equals = line.find(" = ");
        check(equals != std::string_view::npos && allowed.contains(line.substr(0, equals)),
              "every setting is one the helper allows", line);
        check(line.find('#', equals) == std::string_view::npos, "no comment inside a value", line);
    }
    // Empty text never enters the loop and fails here with a count of zero.
    check(lineNumber == 11, "the file is eleven lines", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tarn::helper;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto parsed = parseTunnelConfig(input);
    if (const auto *refusal = std::get_if<ConfigRefusal>(&parsed)) {
        check(!refusal->subject.empty() && !refusal->reason.empty(), "a refusal names its subject and reason");
        return 0;
    }
    const TunnelConfig &config = std::get<TunnelConfig>(parsed);
    const std::string rendered = renderTunnelConfig(config);
    checkRendered(rendered);
    const auto again = parseTunnelConfig(rendered);
    const auto *reparsed = std::get_if<TunnelConfig>(&again);
    // The refusal can be fetched only in this branch, where the variant holds no TunnelConfig. The
    // failed check aborts, so reparsed is not null below.
    if (reparsed == nullptr)
        check(false, "the rendered file is accepted", std::get<ConfigRefusal>(again).message() + "\n" + rendered);
    check(*reparsed == config, "the rendered file parses to the same value", rendered);
    // Comparing the text as well catches a difference that the equality operator of TunnelConfig
    // does not cover.
    check(renderTunnelConfig(*reparsed) == rendered, "rendering is canonical", rendered);
    return 0;
}
