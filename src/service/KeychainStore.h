#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The user's secret store (Secret Service through QtKeychain): one item per
// account under one service name. Each account is asked of the store once per
// process and kept in memory after that, updated by this process's own saves
// and removals; a save of the value already held costs nothing. Another
// process's change is seen after a restart or once the account is forgotten.
// Main thread only, like every caller.
namespace KeychainStore {

inline constexpr auto serviceName = "com.fellcraft.tarn.desktop";

namespace Account {
    inline constexpr auto sessionCookie = "session_cookie";
    // The API origin the session was made with; it is sent nowhere else.
    inline constexpr auto sessionOrigin = "session_origin";
    inline constexpr auto accountTokenHint = "account_token_hint";
    inline constexpr auto wgPrivateKey = "wg_private_key";
    inline constexpr auto wgDeviceId = "wg_device_id";
    inline constexpr auto wgRegionId = "wg_region_id";
} // namespace Account

// The stored text, or nothing when the account holds no item. Any other
// outcome (no Secret Service, access refused, time-out, bytes that are not
// UTF-8) throws TarnApiError::keychainError: it never reads as "nothing".
QCoro::Task<std::optional<QString>> read(QString account);

// Throws TarnApiError::keychainError ("Keychain write failed (N)." or
// "Keychain update failed (N).", N being QtKeychain's error code).
QCoro::Task<> save(QString value, QString account);

// For a value made just now, such as a fresh key, which cannot be the one
// stored: writes without reading first. Fails as save() does.
QCoro::Task<> saveFresh(QString value, QString account);

// Silent: a missing item or a failing store is not reported. Always asks
// the store, so signing out removes what another process may have saved.
QCoro::Task<> remove(QString account);

// Drops what this process holds of the account: the next read asks the store.
void forget(const QString &account);

// The text of a failed save: "Keychain update failed (N)." when the item
// already existed, "Keychain write failed (N)." otherwise.
QString saveFailureMessage(bool itemExisted, int errorCode);

// What a person can do about a read that failed: unlock the keyring (locked,
// refused, a wallet prompt cancelled) or start one (none answers), then
// Refresh, which asks again. The store's own error goes to the log only.
QString readFailureMessage(int errorCode);

} // namespace KeychainStore
