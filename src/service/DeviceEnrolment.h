#pragma once

#include "WireGuardKeys.h"
#include "WireRecords.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// This machine's side of registering a device: the key pair it registers
// with, and what it keeps once the service has answered.
class DeviceEnrolment
{
public:
    DeviceEnrolment();

    // What the service is told; the private half never leaves this machine.
    QString publicKey() const { return m_keys.publicKeyBase64; }

    // Checks the reply, stores the key, device and region in the keychain,
    // then writes the wg-quick file under the home folder and answers the
    // exact bytes it wrote: what the tunnel is started with. The file names
    // `endpointAddress`, when given, instead of the region's endpoint host.
    QCoro::Task<QByteArray> keep(DeviceRegistrationResponse registration, QString homePath,
                                 std::optional<QString> endpointAddress = std::nullopt) const;

private:
    WireGuardKeys::KeyPair m_keys;
};
