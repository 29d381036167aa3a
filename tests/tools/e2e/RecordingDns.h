#pragma once

#include "DnsResponder.h"
#include "WorldCommands.h"

#include <QHostAddress>

namespace leaksworld {

// A DNS server on the server side that records every name it is asked and
// answers each A question with one address (other types with no records).
class RecordingDns : public testsupport::DnsResponder
{
public:
    explicit RecordingDns(const QString &answer)
        : DnsResponder([address = QHostAddress(answer).toIPv4Address()](const testsupport::DnsQuestion &question) {
            testsupport::DnsAnswer found;
            if (question.type == 1) {
                for (const int shift : { 24, 16, 8, 0 })
                    found.record += char((address >> shift) & 0xff);
            }
            return found;
        })
    { }

    bool listen(const QHostAddress &address)
    {
        bool bound = false;
        const bool entered = inNamespace(serverNamespace(), [&] { bound = DnsResponder::listen(address); });
        return entered && bound;
    }
};

} // namespace leaksworld
