#pragma once

#include <QColor>
#include <QString>

#include <optional>

// What the panel's shell shows, as plain functions of the model's values.
namespace PanelRules {

// At most one banner: an error wins over a notice.
struct Banner {
    bool visible = false;
    bool isError = false;
    QString message;

    friend bool operator==(const Banner &, const Banner &) = default;
};
Banner chooseBanner(const std::optional<QString> &errorMessage, const std::optional<QString> &toastMessage);

struct BannerLook {
    QString symbol;
    QColor symbolColor;
    QColor fill;
    QColor border;
};
BannerLook bannerLook(bool isError);

// The header's second line: the account hint for a signed-in user who has
// one, the product line otherwise (a stale hint after signing out included).
struct Subtitle {
    QString text;
    bool isAccountHint = false;

    friend bool operator==(const Subtitle &, const Subtitle &) = default;
};
Subtitle headerSubtitle(bool isSignedIn, const std::optional<QString> &tokenHint);

// Which entries the card column holds; the column's order is fixed.
struct CardPresence {
    bool newAccountToken = false;
    bool anonymousAuth = false;
    bool vpnControl = true;
    bool balanceAndDeposit = false;
    bool summitApiDevBar = true;

    friend bool operator==(const CardPresence &, const CardPresence &) = default;
};
CardPresence cardPresence(bool isSignedIn, bool hasNewlyGeneratedToken);

// The footer's Refresh and Sign out buttons.
bool showsAccountActions(bool isSignedIn);
// Refresh alone also while the keychain could not be read: it asks again.
bool showsRefresh(bool isSignedIn, bool keychainUnreadable);

} // namespace PanelRules
