#pragma once

#include "LookupRoute.h"
#include "RememberedAddresses.h"

#include <QString>
#include <QStringList>

#include <optional>

// How a request reaches the service on the lookup route of the moment.
struct ServiceRoute {
    // Connect to this address instead of looking the name up; the name still
    // goes in the Host header and is what the certificate is checked against.
    std::optional<QString> address;
    // Nothing may be sent, and this says why.
    std::optional<QString> refusal;

    friend bool operator==(const ServiceRoute &, const ServiceRoute &) = default;
};

// By name while lookups are safe (or the origin is an address already);
// behind the block, by a remembered address, one the helper reports it lets
// through first; with none remembered, refused. Before the controller's
// first look, by a remembered address when there is one, else by name.
ServiceRoute chooseServiceRoute(LookupRoute route, const QString &host, const AddressMemory::Recall &remembered,
                                const QStringList &letThrough);

// The address a tunnel's endpoint goes to from behind the block, where the
// helper need then look nothing up; nothing means the name goes as it is.
std::optional<QString> endpointAddressBehindBlock(LookupRoute route, const QString &host,
                                                  const AddressMemory::Recall &remembered);

// Whether the text is an IP address already (nothing to look up).
bool isAddressLiteral(const QString &host);
