// The marker the helper reads back at boot. Whatever the grammar accepts in
// the current format renders to a marker that parses back to the same value,
// and every address renders as nft takes it: only hexadecimal digits, dots
// and colons. A marker of the first format keeps no address at all.
#include "LockdownMarker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool holds, const char *property, std::string_view detail = "")
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n", property);
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::abort();
}

void checkRoundTrip(const killswitch::LockdownMarker &marker)
{
    for (const killswitch::ServiceAddress &service : marker.service) {
        check(!service.address.empty()
                  && std::all_of(
                      service.address.begin(), service.address.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':'; }),
              "an address is only digits, dots and colons", service.address);
        check(service.port != 0, "a port is never zero");
    }
    const std::string rendered = killswitch::renderLockdownMarker(marker);
    const auto again = killswitch::parseLockdownMarker(rendered);
    check(again.has_value(), "the rendered marker is accepted", rendered);
    check(*again == marker, "the rendered marker parses to the same value", rendered);
    check(killswitch::renderLockdownMarker(*again) == rendered, "rendering is canonical", rendered);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    if (const auto marker = killswitch::parseLockdownMarker(input)) {
        check(marker->service.size() <= killswitch::maxLockdownAddresses, "eight addresses at most");
        if (input.starts_with("tarn lockdown 1\n"))
            check(marker->service.empty(), "the first format's addresses are dropped");
        else
            checkRoundTrip(*marker);
    }
    return 0;
}
