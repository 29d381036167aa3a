#pragma once

#include "WireRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace sim {

struct Account {
    QString number; // 16 ASCII digits
    qint64 index = 0; // 1, 2, ...: picks the account's address block and deposit derivation
    QString userId;
    QString orgId;
    qint64 balanceMicroUsdc = 0;
    std::optional<VpnPassInfo> pass;
    QList<VpnDevice> devices; // revoked ones stay, with their revocation time

    QList<VpnDevice> liveDevices() const;
    qint64 maxDevices() const;
    double balanceUsd() const;
};

// Everything the service knows, in memory: accounts, sessions, devices.
class ServiceState
{
public:
    static constexpr qint64 defaultMaxDevices = 5;

    explicit ServiceState(QList<VpnRegion> regions);

    // A new account; with `number` given (16 ASCII digits) it gets that one.
    Account &createAccount(const QString &number = {});
    Account *findAccount(const QString &digits);
    Account *accountForSession(const QString &session);
    // A new random session value for the account.
    QString startSession(const Account &account);
    // Ends every session of the account; returns how many there were.
    int endSessions(const Account &account);

    const QList<VpnRegion> &regions() const { return m_regions; }
    const VpnRegion *findRegion(const QString &id) const;

    // A new live device with the account's next free address slot.
    VpnDevice &addDevice(Account &account, const QString &label, const QString &regionId, const QString &publicKey);
    VpnDevice *findDevice(Account &account, const QString &id);
    // Forgets a device as if it had never been registered.
    void removeDevice(Account &account, const QString &id);
    // Whether any account has a live device with this key.
    bool publicKeyInUse(const QString &publicKey) const;

    void credit(Account &account, qint64 microUsdc);
    void setPass(Account &account, bool active, qint64 daysRemaining);

    VpnOverview overview(const Account &account) const;
    UsdcAddressResponse depositAddress(const Account &account) const;

    static double now();

private:
    QList<VpnRegion> m_regions;
    // Accounts never move once made: the server hands out references.
    std::vector<std::unique_ptr<Account>> m_accounts;
    QHash<QString, QString> m_sessions; // session value -> account number
};

} // namespace sim
