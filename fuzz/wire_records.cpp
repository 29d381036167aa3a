// Every wire record decoder: the first byte picks the record, the rest is the
// reply body. A decoded record must encode to JSON that decodes back to the
// same record, and a refused body must say why.
#include "FuzzCheck.h"
#include "WireRecords.h"

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace {

template<typename Record> void roundTrip(const QByteArray &body)
{
    const wire::Decoded<Record> first = wire::decode<Record>(body);
    if (!first) {
        fuzzCheck(!first.error.isEmpty(), "a refused reply says why");
        return;
    }
    const QByteArray encoded = wire::encode(*first.value);
    const wire::Decoded<Record> second = wire::decode<Record>(encoded);
    fuzzCheck(bool(second), "an encoded record decodes again", second.error + u' ' + QString::fromUtf8(encoded));
    if constexpr (std::equality_comparable<Record>)
        fuzzCheck(*second.value == *first.value, "a record survives encoding", QString::fromUtf8(encoded));
    fuzzCheck(wire::encode(*second.value) == encoded, "a record encodes the same way twice",
              QString::fromUtf8(encoded));
}

using RoundTrip = void (*)(const QByteArray &);

constexpr RoundTrip records[] = {
    roundTrip<VpnRegion>,
    roundTrip<VpnPassInfo>,
    roundTrip<ApiPerkStatus>,
    roundTrip<VpnDevice>,
    roundTrip<VpnOverview>,
    roundTrip<VpnRegionsResponse>,
    roundTrip<AnonymousAccountResponse>,
    roundTrip<TokenLoginResponse>,
    roundTrip<DeviceRegistrationResponse>,
    roundTrip<DeviceDeleteResponse>,
    roundTrip<UsdcChainInfo>,
    roundTrip<UsdcAddressResponse>,
    roundTrip<ApiErrorBody>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const RoundTrip check = records[data[0] % std::size(records)];
    check(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    return 0;
}
