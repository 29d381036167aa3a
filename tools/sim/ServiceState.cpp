/*
 * Keeps the simulated service's accounts, sessions and devices in memory and builds the wire
 * records that describe them. A session maps to an account number, not to an Account, so resolving
 * one takes a hash lookup and then findAccount. The account's index is fixed at creation and picks
 * its address block, inside which devices take slots from 2 upwards. Limits and duplicate keys are
 * separate questions (maxDevices, publicKeyInUse): addDevice consults neither and appends what it
 * is given.
 */
#include "ServiceState.h"

#include "AccountNumber.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

    constexpr qint64 microPerUsd = 1'000'000;
    constexpr qint64 firstDeviceSlot = 2; // .1 is the server's own address
    constexpr qint64 secondsPerDay = 86'400;

    // The count must be a multiple of 4, because the buffer starts uninitialised and is filled in
    // whole 32-bit words.
    QByteArray randomBytes(int count)
    {
        QByteArray bytes(count, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
        return bytes;
    }

    // Eight random bytes become 16 hex digits, so an id reads as the prefix, an underscore and
    // those digits.
    QString randomId(const char *prefix)
    {
        return QString::fromLatin1(prefix) + u'_' + QString::fromLatin1(randomBytes(8).toHex());
    }

} // namespace

// A device counts as live while it has no revocation time. The list holds copies, so changing an
// entry does not change the account.
QList<VpnDevice> Account::liveDevices() const
{
    QList<VpnDevice> live;
    for (const VpnDevice &device : devices) {
        if (!device.revokedAt)
            live.append(device);
    }
    return live;
}

// The pass decides the limit even when it is inactive; the default applies only to an account that
// has no pass at all.
qint64 Account::maxDevices() const
{
    return pass ? pass->maxDevices : ServiceState::defaultMaxDevices;
}

double Account::balanceUsd() const
{
    return double(balanceMicroUsdc) / double(microPerUsd);
}

ServiceState::ServiceState(QList<VpnRegion> regions)
    : m_regions(std::move(regions))
{ }

Account &ServiceState::createAccount(const QString &number)
{
    // A requested number that is already taken is replaced by a generated one, with no error.
    // Callers that need to know which number was used must read it from the returned account.
    QString digits = number;
    while (digits.isEmpty() || findAccount(digits))
        digits = account_number::generate();
    auto account = std::make_unique<Account>();
    account->number = digits;
    // Taken before the push, so the first account gets 1. Accounts are not removed here, which
    // keeps each index unique.
    account->index = qint64(m_accounts.size()) + 1;
    account->userId = randomId("usr");
    account->orgId = randomId("org");
    m_accounts.push_back(std::move(account));
    return *m_accounts.back();
}

// Compares the text exactly, so the digits must already be in their bare 16-digit form. The
// pointer stays valid when more accounts are created.
Account *ServiceState::findAccount(const QString &digits)
{
    for (const auto &account : m_accounts) {
        if (account->number == digits)
            return account.get();
    }
    return nullptr;
}

Account *ServiceState::accountForSession(const QString &session)
{
    const auto it = m_sessions.constFind(session);
    return it == m_sessions.constEnd() ? nullptr : findAccount(*it);
}

QString ServiceState::startSession(const Account &account)
{
    // 32 bytes encode to 43 characters once the padding is dropped, and the URL-safe alphabet
    // needs no quoting in a cookie. The session is the hash key, so one account can hold several
    // at once.
    QString session
        = QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    m_sessions.insert(session, account.number);
    return session;
}

int ServiceState::endSessions(const Account &account)
{
    // The hash is keyed by session, so finding an account's entries means going through the whole
    // of it.
    return int(m_sessions.removeIf([&](const auto &entry) { return entry.value() == account.number; }));
}

const VpnRegion *ServiceState::findRegion(const QString &id) const
{
    for (const VpnRegion &region : m_regions) {
        if (region.id == id)
            return &region;
    }
    return nullptr;
}

VpnDevice &ServiceState::addDevice(Account &account, const QString &label, const QString &regionId,
                                   const QString &publicKey)
{
    // Takes the lowest slot no live device holds: with 2 and 4 in use, the new device gets 3.
    // Revoked devices do not count, so their slots are handed out again.
    qint64 slot = firstDeviceSlot;
    const QList<VpnDevice> live = account.liveDevices();
    while (std::any_of(live.begin(), live.end(), [slot](const VpnDevice &device) { return device.ipSlot == slot; }))
        ++slot;

    // Each account owns one /24 (and one IPv6 /64); the slot is the host part.
    const qint64 block = account.index;
    VpnDevice device;
    device.id = randomId("dev");
    device.orgId = account.orgId;
    device.userId = account.userId;
    device.label = label;
    device.regionId = regionId;
    device.publicKey = publicKey;
    device.ipSlot = slot;
    device.ipv4Cidr = QStringLiteral("10.%1.%2.%3/32").arg(64 + block / 256).arg(block % 256).arg(slot);
    device.ipv6Cidr = QStringLiteral("fd00:64:%1::%2/128").arg(block, 0, 16).arg(slot, 0, 16);
    device.createdAt = now();
    account.devices.append(device);
    // The reference points into the account's list, so it must not be kept across a later addition
    // or removal.
    return account.devices.last();
}

// Finds revoked devices too; a caller that wants a live one has to look at revokedAt.
VpnDevice *ServiceState::findDevice(Account &account, const QString &id)
{
    for (VpnDevice &device : account.devices) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

// Erases the record itself, whereas a revoked device stays in the list. An unknown id changes
// nothing.
void ServiceState::removeDevice(Account &account, const QString &id)
{
    account.devices.removeIf([&id](const VpnDevice &device) { return device.id == id; });
}

// Looks across all accounts, but a key becomes free again once its device is revoked.
bool ServiceState::publicKeyInUse(const QString &publicKey) const
{
    for (const auto &account : m_accounts) {
        for (const VpnDevice &device : account->devices) {
            if (!device.revokedAt && device.publicKey == publicKey)
                return true;
        }
    }
    return false;
}

void ServiceState::credit(Account &account, qint64 microUsdc)
{
    account.balanceMicroUsdc += microUsdc;
}

// Replaces any earlier pass as a whole. The active flag and the days are stored independently, so
// an inactive pass can still carry an end time in the future.
void ServiceState::setPass(Account &account, bool active, qint64 daysRemaining)
{
    VpnPassInfo pass;
    pass.planId = QStringLiteral("vpn-monthly");
    pass.maxDevices = defaultMaxDevices;
    pass.active = active;
    pass.daysRemaining = daysRemaining;
    // Whole seconds since the epoch: 30 days add 2,592,000 to the current time with its fraction
    // cut off.
    pass.activeUntil = std::floor(now()) + double(daysRemaining * secondsPerDay);
    account.pass = pass;
}

VpnOverview ServiceState::overview(const Account &account) const
{
    VpnOverview overview;
    overview.ok = true;
    overview.orgId = account.orgId;
    overview.balanceMicroUsdc = account.balanceMicroUsdc;
    overview.balanceUsd = account.balanceUsd();
    overview.tokenHint = account_number::hint(account.number);
    overview.pass = account.pass;
    overview.maxDevices = account.maxDevices();
    overview.devices = account.liveDevices();
    overview.regions = m_regions;
    // These perk figures are constants and do not follow the account's balance or activity.
    ApiPerkStatus perk;
    perk.spend30dUsd = 0;
    perk.personalThresholdUsd = 50;
    perk.teamThresholdUsd = 500;
    perk.unlockedTier = QStringLiteral("none");
    perk.passExtended = false;
    overview.apiPerk = perk;
    return overview;
}

// The first 20 of the digest's 32 bytes give the 40 hex digits after 0x. Only the account number
// varies in the hash, so the same number gets the same address in another run.
UsdcAddressResponse ServiceState::depositAddress(const Account &account) const
{
    // Stable per account, and shaped like an EVM address.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayLiteral("tarn-sim deposit ") + account.number.toLatin1(), QCryptographicHash::Sha256);
    UsdcAddressResponse reply;
    reply.address = QStringLiteral("0x") + QString::fromLatin1(digest.left(20).toHex());
    reply.derivationIndex = account.index;
    reply.minDepositUsd = 5;
    reply.minDepositMicroUsdc = 5 * microPerUsd;

    UsdcChainInfo base;
    base.id = QStringLiteral("base");
    base.name = QStringLiteral("Base");
    base.chainId = 8453;
    base.usdcContract = QStringLiteral("0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913");
    base.confirmations = 12;
    UsdcChainInfo hyperEvm;
    hyperEvm.id = QStringLiteral("hyperevm");
    hyperEvm.name = QStringLiteral("HyperEVM");
    hyperEvm.chainId = 999;
    hyperEvm.usdcContract = QStringLiteral("0xb88339CB7199b77E23DB6E890353E22632Ba630f");
    hyperEvm.confirmations = 3;
    reply.chains = { base, hyperEvm };
    return reply;
}

// Unix time in seconds, with milliseconds as the fraction.
double ServiceState::now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace sim
