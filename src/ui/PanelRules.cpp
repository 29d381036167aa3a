/*
 * Turns the model's values into what the panel shows, as functions without state: the same
 * arguments give the same answer.
 */
#include "PanelRules.h"

#include "TarnPalette.h"

namespace PanelRules {

// With an error and a notice both set, only the error is returned; the notice appears once the
// error is gone.
Banner chooseBanner(const std::optional<QString> &errorMessage, const std::optional<QString> &toastMessage)
{
    if (errorMessage)
        return { true, true, *errorMessage };
    if (toastMessage)
        return { true, false, *toastMessage };
    return {};
}

BannerLook bannerLook(bool isError)
{
    using namespace TarnPalette;
    if (isError)
        return { QStringLiteral("exclamationmark.triangle.fill"), negative(), tint(negative(), 0.12),
                 tint(negative(), 0.4) };
    return { QStringLiteral("checkmark.circle.fill"), positive(), positiveWash(), tint(positive(), 0.35) };
}

Subtitle headerSubtitle(bool isSignedIn, const std::optional<QString> &tokenHint)
{
    // Both conditions are needed: a hint that outlives the sign-in must not show, and the optional
    // must hold a value before it is dereferenced.
    if (isSignedIn && tokenHint)
        return { *tokenHint, true };
    return { QStringLiteral("WireGuard VPN · Summit API"), false };
}

CardPresence cardPresence(bool isSignedIn, bool hasNewlyGeneratedToken)
{
    // Fields not assigned below keep their defaults, so vpnControl and summitApiDevBar stay true.
    CardPresence presence;
    presence.newAccountToken = hasNewlyGeneratedToken;
    presence.anonymousAuth = !isSignedIn;
    presence.balanceAndDeposit = isSignedIn;
    return presence;
}

bool showsAccountActions(bool isSignedIn)
{
    return isSignedIn;
}

bool showsRefresh(bool isSignedIn, bool keychainUnreadable)
{
    return isSignedIn || keychainUnreadable;
}

} // namespace PanelRules
