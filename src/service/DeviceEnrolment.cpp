#include "DeviceEnrolment.h"

#include "KeychainStore.h"
#include "TarnApiError.h"
#include "WireGuardConfig.h"

DeviceEnrolment::DeviceEnrolment()
    : m_keys(WireGuardKeys::generate())
{ }

QCoro::Task<QByteArray> DeviceEnrolment::keep(DeviceRegistrationResponse registration, QString homePath,
                                              std::optional<QString> endpointAddress) const
{
    // wg-quick runs the file as root: a reply that would change its meaning
    // is refused before anything is stored.
    if (const auto reason = WireGuardConfig::problem(m_keys.privateKeyBase64, registration.device, registration.region))
        throw TarnApiError::configWriteFailed(*reason);
    if (endpointAddress)
        registration.region.endpointHost = *endpointAddress;

    co_await KeychainStore::saveFresh(m_keys.privateKeyBase64,
                                      QString::fromLatin1(KeychainStore::Account::wgPrivateKey));
    co_await KeychainStore::save(registration.device.id, QString::fromLatin1(KeychainStore::Account::wgDeviceId));
    co_await KeychainStore::save(registration.region.id, QString::fromLatin1(KeychainStore::Account::wgRegionId));

    // The file's text depends on these values alone: the bytes written are these bytes.
    QByteArray configuration = WireGuardConfig::text(m_keys.privateKeyBase64, registration.device, registration.region);
    WireGuardConfig::write(homePath, m_keys.privateKeyBase64, registration.device, registration.region);
    co_return configuration;
}
