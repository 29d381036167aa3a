#include "ServiceCall.h"
#include "TarnApiError.h"
#include "TarnAppModel_p.h"

#include <QPointer>

namespace {

// The characters of text that have a numeric value in Unicode (any digit
// script, not only 0-9), as code points so that digits beyond the basic
// plane count once.
QList<char32_t> numberCharacters(const QString &text)
{
    QList<char32_t> numbers;
    for (char32_t codePoint : text.toUcs4()) {
        if (QChar::isNumber(codePoint))
            numbers.append(codePoint);
    }
    return numbers;
}

QString groupedInFours(const QList<char32_t> &numbers)
{
    QString grouped;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            grouped.append(QLatin1Char('-'));
        const char32_t codePoint = numbers.at(i);
        grouped.append(QString::fromUcs4(&codePoint, 1));
    }
    return grouped;
}

constexpr qsizetype accountNumberLength = 16;

// attempt() wants a value to hold.
QCoro::Task<bool> clearing(TarnApiClient *api)
{
    co_await api->clearStoredSession();
    co_return true;
}

QString accountNotSavedText(const QString &keychainText)
{
    return QStringLiteral("Account created, but it was not saved on this computer (%1). Write the number down "
                          "and sign in with it.")
        .arg(keychainText);
}

} // namespace

QString TarnAppModel::format16DigitToken(const QString &text)
{
    QList<char32_t> numbers = numberCharacters(text);
    if (numbers.size() > accountNumberLength)
        numbers.resize(accountNumberLength);
    return groupedInFours(numbers);
}

int TarnAppModel::accountNumberDigitCount(const QString &text)
{
    return int(numberCharacters(text).size());
}

QCoro::Task<> TarnAppModel::signIn(QString token)
{
    const QList<char32_t> numbers = numberCharacters(token);
    if (numbers.size() != accountNumberLength) {
        setErrorMessage(QStringLiteral("Enter all 16 digits."));
        co_return;
    }
    QPointer<TarnAppModel> self(this);

    setIsSubmittingAuth(true);
    setErrorMessage(std::nullopt);

    ServiceOutcome<TokenLoginResponse> outcome = co_await attempt(d->api->loginWithToken(groupedInFours(numbers)));
    if (!self)
        co_return;

    // A refused login is not a session expiry: nothing is signed out here.
    if (!outcome.succeeded()) {
        setErrorMessage(outcome.failure.description);
        setIsSubmittingAuth(false);
        co_return;
    }

    setIsSignedIn(true);
    setTokenHint(outcome.value->tokenHint);
    setNewlyGeneratedToken(std::nullopt);
    showToast(QStringLiteral("Signed in."));
    co_await refreshOverview();
    if (!self)
        co_return;
    setIsSubmittingAuth(false);
}

QCoro::Task<> TarnAppModel::createAnonymousAccount()
{
    QPointer<TarnAppModel> self(this);

    setIsSubmittingAuth(true);
    setErrorMessage(std::nullopt);

    ServiceOutcome<TarnApiClient::CreatedAccount> outcome = co_await attempt(d->api->createAnonymousAccount());
    if (!self)
        co_return;

    if (!outcome.succeeded()) {
        setErrorMessage(outcome.failure.description);
        setIsSubmittingAuth(false);
        co_return;
    }

    const TarnApiClient::CreatedAccount &created = *outcome.value;
    // Shown exactly as the service wrote it; kept in memory only. It is shown
    // even when the keychain kept nothing: it is the only way back in.
    setIsSignedIn(created.sessionSaved || !created.saveFailure);
    setTokenHint(created.account.tokenHint);
    setNewlyGeneratedToken(created.account.accountToken);
    if (created.saveFailure) {
        setErrorMessage(accountNotSavedText(*created.saveFailure));
        if (m_isSignedIn)
            co_await loadOverview(false);
    } else {
        showToast(QStringLiteral("Account created. Save 16-digit number."));
        co_await refreshOverview();
    }
    if (!self)
        co_return;
    setIsSubmittingAuth(false);
}

QCoro::Task<bool> TarnAppModel::signOutExpiredSession(std::function<void()> hideFlowFields)
{
    QPointer<TarnAppModel> self(this);
    co_await d->api->clearStoredSession();
    if (!self)
        co_return false;
    setIsSignedIn(false);
    if (hideFlowFields)
        hideFlowFields();
    setErrorMessage(TarnApiError::unauthorized().description());
    co_return true;
}

// Local only: the service keeps the device, the keychain keeps the private key.
QCoro::Task<> TarnAppModel::signOut()
{
    QPointer<TarnAppModel> self(this);
    stopHealing();
    d->tunnelWanted = false;

    if (d->wireGuard->state().isConnected()) {
        co_await d->wireGuard->down();
        if (!self)
            co_return;
    }
    if (!co_await releaseKillSwitchDrop() || !self)
        co_return;

    // A keychain that cannot answer keeps the user signed in, and says why.
    ServiceOutcome<bool> cleared = co_await attempt(clearing(d->api));
    if (!self)
        co_return;
    if (!cleared.succeeded()) {
        setErrorMessage(cleared.failure.description);
        co_return;
    }

    setIsSignedIn(false);
    setTokenHint(std::nullopt);
    setNewlyGeneratedToken(std::nullopt);
    setBalanceUsd(0);
    setBalanceMicroUsdc(0);
    setActivePass(std::nullopt);
    setApiPerk(std::nullopt);
    setDevices({});
    setActiveDeviceId(std::nullopt);
    setUsdcDeposit(std::nullopt);
    setShowDepositSheet(false);
    setErrorMessage(std::nullopt);
    showToast(QStringLiteral("Signed out."));
}
