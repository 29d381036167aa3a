/*
 * Keeps the panel's inputs side by side with the results derived from them, so that QML binds to
 * finished values and holds no rules itself. Inputs come in through the setters, the results are
 * stored as PanelRules and StatusPillLook values, and the getters only hand out what is stored.
 * One signal serves every property, so the stored results must be up to date before it is emitted,
 * or bindings would read old values.
 */
#pragma once

#include "PanelRules.h"
#include "StatusPillLook.h"
#include "TarnAppModel.h"
#include "TunnelState.h"

#include <QColor>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The shell's decisions for QML to bind to. TrayPanelView binds the model's and
// the controller's values to the inputs; everything shown is derived here.
class PanelState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Inputs. Optional texts are undefined when absent, as the model publishes them.
    Q_PROPERTY(QVariant errorMessage READ errorMessage WRITE setErrorMessage NOTIFY changed)
    Q_PROPERTY(QVariant toastMessage READ toastMessage WRITE setToastMessage NOTIFY changed)
    Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY changed)
    Q_PROPERTY(bool keychainUnreadable READ keychainUnreadable WRITE setKeychainUnreadable NOTIFY changed)
    Q_PROPERTY(QVariant tokenHint READ tokenHint WRITE setTokenHint NOTIFY changed)
    Q_PROPERTY(QVariant newlyGeneratedToken READ newlyGeneratedToken WRITE setNewlyGeneratedToken NOTIFY changed)
    Q_PROPERTY(TunnelState tunnelState READ tunnelState WRITE setTunnelState NOTIFY changed)

    // Header.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool subtitleIsAccountHint READ subtitleIsAccountHint NOTIFY changed)
    Q_PROPERTY(QString pillLabel READ pillLabel NOTIFY changed)
    Q_PROPERTY(QColor pillDotColor READ pillDotColor NOTIFY changed)
    Q_PROPERTY(QColor pillLabelColor READ pillLabelColor NOTIFY changed)
    Q_PROPERTY(QColor pillFillColor READ pillFillColor NOTIFY changed)
    Q_PROPERTY(QColor pillBorderColor READ pillBorderColor NOTIFY changed)
    // Banner.
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY changed)
    Q_PROPERTY(bool bannerIsError READ bannerIsError NOTIFY changed)
    Q_PROPERTY(QString bannerMessage READ bannerMessage NOTIFY changed)
    Q_PROPERTY(QString bannerSymbol READ bannerSymbol NOTIFY changed)
    Q_PROPERTY(QColor bannerSymbolColor READ bannerSymbolColor NOTIFY changed)
    Q_PROPERTY(QColor bannerFillColor READ bannerFillColor NOTIFY changed)
    Q_PROPERTY(QColor bannerBorderColor READ bannerBorderColor NOTIFY changed)
    // Card column and footer.
    Q_PROPERTY(bool showsNewAccountTokenCard READ showsNewAccountTokenCard NOTIFY changed)
    Q_PROPERTY(bool showsAnonymousAuthCard READ showsAnonymousAuthCard NOTIFY changed)
    Q_PROPERTY(bool showsVpnControlCard READ showsVpnControlCard NOTIFY changed)
    Q_PROPERTY(bool showsBalanceAndDepositCard READ showsBalanceAndDepositCard NOTIFY changed)
    Q_PROPERTY(bool showsSummitApiDevBar READ showsSummitApiDevBar NOTIFY changed)
    Q_PROPERTY(bool showsAccountActions READ showsAccountActions NOTIFY changed)
    Q_PROPERTY(bool showsRefresh READ showsRefresh NOTIFY changed)

public:
    // Only names the choice: escapeAction is static and sees no panel, so its caller does the
    // closing. With both the list and the sheet open, the first press gives CloseDevices and, once
    // the list is closed, the next gives CloseDepositSheet.
    enum class EscapeAction { CloseDevices, CloseDepositSheet, ClosePanel };
    Q_ENUM(EscapeAction)

    explicit PanelState(QObject *parent = nullptr);

    // What Escape closes: the devices list, then the deposit sheet, then the panel.
    Q_INVOKABLE static EscapeAction escapeAction(bool devicesOpen, bool depositSheetOpen);

    // A QVariant can hold no value at all, which a plain QString could not tell apart from an
    // empty text. PanelRules makes the same distinction with std::optional.
    QVariant errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QVariant &value);
    QVariant toastMessage() const { return m_toastMessage; }
    void setToastMessage(const QVariant &value);
    bool isSignedIn() const { return m_isSignedIn; }
    void setIsSignedIn(bool value);
    // Among the PanelRules functions only showsRefresh takes this; the cards and the subtitle do
    // not depend on it.
    bool keychainUnreadable() const { return m_keychainUnreadable; }
    void setKeychainUnreadable(bool value);
    QVariant tokenHint() const { return m_tokenHint; }
    void setTokenHint(const QVariant &value);
    // The card rule asks only whether there is a new token, not for its text.
    QVariant newlyGeneratedToken() const { return m_newlyGeneratedToken; }
    void setNewlyGeneratedToken(const QVariant &value);
    TunnelState tunnelState() const { return m_tunnelState; }
    void setTunnelState(const TunnelState &value);

    // Text and flag come from one Subtitle, so a reader gets a matching pair.
    QString subtitle() const { return m_subtitle.text; }
    bool subtitleIsAccountHint() const { return m_subtitle.isAccountHint; }
    QString pillLabel() const { return m_pill.label; }
    QColor pillDotColor() const { return m_pill.dot; }
    QColor pillLabelColor() const { return m_pill.labelColor; }
    QColor pillFillColor() const { return m_pill.fill; }
    QColor pillBorderColor() const { return m_pill.border; }
    bool bannerVisible() const { return m_banner.visible; }
    bool bannerIsError() const { return m_banner.isError; }
    QString bannerMessage() const { return m_banner.message; }
    // The look is chosen from isError alone, so it says nothing about whether a banner is showing;
    // bannerVisible does.
    QString bannerSymbol() const { return m_bannerLook.symbol; }
    QColor bannerSymbolColor() const { return m_bannerLook.symbolColor; }
    QColor bannerFillColor() const { return m_bannerLook.fill; }
    QColor bannerBorderColor() const { return m_bannerLook.border; }
    bool showsNewAccountTokenCard() const { return m_cards.newAccountToken; }
    bool showsAnonymousAuthCard() const { return m_cards.anonymousAuth; }
    bool showsVpnControlCard() const { return m_cards.vpnControl; }
    bool showsBalanceAndDepositCard() const { return m_cards.balanceAndDeposit; }
    bool showsSummitApiDevBar() const { return m_cards.summitApiDevBar; }
    bool showsAccountActions() const { return m_showsAccountActions; }
    // Kept apart from showsAccountActions because the two differ when signed out with an
    // unreadable keychain: Refresh shows, Sign out does not.
    bool showsRefresh() const { return m_showsRefresh; }

    // Closes the banner on show: clears the model's error, or its notice.
    Q_INVOKABLE void dismissBanner(TarnAppModel *model) const;

Q_SIGNALS:
    // Each emission makes QML read again every property bound to it, which stays cheap because the
    // getters calculate nothing.
    void changed();

private:
    // Takes no arguments, so a new input has to be in its member before this runs.
    void recompute();

    QVariant m_errorMessage;
    QVariant m_toastMessage;
    bool m_isSignedIn = false;
    bool m_keychainUnreadable = false;
    QVariant m_tokenHint;
    QVariant m_newlyGeneratedToken;
    TunnelState m_tunnelState;

    // Derived from the inputs above. Each rule's result is kept whole, so values that belong
    // together, such as a banner's message and its error flag, stay in one object.
    PanelRules::Subtitle m_subtitle;
    StatusPillLook m_pill;
    PanelRules::Banner m_banner;
    PanelRules::BannerLook m_bannerLook;
    // By default the VPN control card and the dev bar are present and the other cards absent.
    PanelRules::CardPresence m_cards;
    bool m_showsAccountActions = false;
    bool m_showsRefresh = false;
};
