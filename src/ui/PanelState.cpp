/*
 * Stores the panel's inputs and derives everything shown from them in one step. A setter keeps its
 * value and calls recompute, which runs the PanelRules functions and statusPillLook, then emits
 * the one change signal.
 */
#include "PanelState.h"

namespace {

// An undefined value from QML arrives as an invalid variant and a null one as a null variant; both
// mean that the text is absent.
std::optional<QString> optionalText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace

PanelState::PanelState(QObject *parent)
    : QObject(parent)
{
    // Derives a first result from the default inputs; without it the anonymous sign-in card would
    // stay off until some input was set.
    recompute();
}

void PanelState::setErrorMessage(const QVariant &value)
{
    m_errorMessage = value;
    recompute();
}

void PanelState::setToastMessage(const QVariant &value)
{
    m_toastMessage = value;
    recompute();
}

void PanelState::setIsSignedIn(bool value)
{
    m_isSignedIn = value;
    recompute();
}

void PanelState::setKeychainUnreadable(bool value)
{
    m_keychainUnreadable = value;
    recompute();
}

void PanelState::setTokenHint(const QVariant &value)
{
    m_tokenHint = value;
    recompute();
}

void PanelState::setNewlyGeneratedToken(const QVariant &value)
{
    m_newlyGeneratedToken = value;
    recompute();
}

void PanelState::setTunnelState(const TunnelState &value)
{
    m_tunnelState = value;
    recompute();
}

void PanelState::recompute()
{
    m_subtitle = PanelRules::headerSubtitle(m_isSignedIn, optionalText(m_tokenHint));
    m_pill = statusPillLook(m_tunnelState);
    // Must come before the look, which is picked from this banner's isError.
    m_banner = PanelRules::chooseBanner(optionalText(m_errorMessage), optionalText(m_toastMessage));
    m_bannerLook = PanelRules::bannerLook(m_banner.isError);
    m_cards = PanelRules::cardPresence(m_isSignedIn, optionalText(m_newlyGeneratedToken).has_value());
    m_showsAccountActions = PanelRules::showsAccountActions(m_isSignedIn);
    m_showsRefresh = PanelRules::showsRefresh(m_isSignedIn, m_keychainUnreadable);
    // Emitted last, so that a binding woken by it reads values that all belong to the same inputs.
    Q_EMIT changed();
}

void PanelState::dismissBanner(TarnAppModel *model) const
{
    // The model is a plain pointer from QML and may be null.
    if (!model || !m_banner.visible)
        return;
    // Only the model is told. The banner here changes when the cleared message comes back through
    // its input, and a waiting notice then takes the error's place.
    if (m_banner.isError)
        model->dismissError();
    else
        model->dismissToast();
}

PanelState::EscapeAction PanelState::escapeAction(bool devicesOpen, bool depositSheetOpen)
{
    if (devicesOpen)
        return EscapeAction::CloseDevices;
    if (depositSheetOpen)
        return EscapeAction::CloseDepositSheet;
    return EscapeAction::ClosePanel;
}
