/*
 * Decides, from its arguments alone, whether a connection goes by name, to a remembered address or
 * not at all. The service's choice can end in a refusal with a reason; the endpoint's choice only
 * offers an address or nothing.
 */
#include "ServiceRoute.h"

#include <QHostAddress>

bool isAddressLiteral(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host);
}

ServiceRoute chooseServiceRoute(LookupRoute route, const QString &host, const AddressMemory::Recall &remembered,
                                const QStringList &letThrough)
{
    // An empty ServiceRoute, with neither address nor refusal, means the request goes by name.
    if (lookupsAreSafe(route) || isAddressLiteral(host))
        return {};
    // Before the first look the block may or may not hold: an address if one
    // is known, otherwise the name as before.
    if (route == LookupRoute::Unknown && remembered.addresses.isEmpty())
        return {};
    // Tested before the empty list, because an unreadable recall has no addresses either and would
    // get the wrong explanation.
    if (remembered.unreadable)
        return { std::nullopt,
                 QStringLiteral("The service's remembered addresses could not be read and were set aside. No name "
                                "lookup leaves while the block holds, so the service is out of reach until the block "
                                "is lifted or the tunnel is up.") };
    if (remembered.addresses.isEmpty())
        return { std::nullopt,
                 QStringLiteral("The service's address is not known yet, and no name lookup leaves while the block "
                                "holds. Reach the service once with the block lifted or the tunnel up.") };
    for (const QString &address : remembered.addresses) {
        const QHostAddress candidate(address);
        // Compared as addresses, so spelling does not matter. Remembered order decides: with A, B,
        // C remembered and C, B let through, B is chosen.
        const bool allowed = std::any_of(letThrough.begin(), letThrough.end(),
                                         [&candidate](const QString &open) { return QHostAddress(open) == candidate; });
        if (allowed)
            return { address, std::nullopt };
    }
    return { remembered.addresses.front(), std::nullopt };
}

std::optional<QString> endpointAddressBehindBlock(LookupRoute route, const QString &host,
                                                  const AddressMemory::Recall &remembered)
{
    // Unlike the service's route, Unknown gives no address here even when one is remembered.
    if (route != LookupRoute::Blocked || isAddressLiteral(host) || remembered.addresses.isEmpty())
        return std::nullopt;
    return remembered.addresses.front();
}
