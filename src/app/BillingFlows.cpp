#include "BuildConfig.h"
#include "ServiceCall.h"
#include "TarnAppModel_p.h"

#include <QPointer>
#include <QUrl>

QCoro::Task<> TarnAppModel::toggleDepositSheet()
{
    if (m_showDepositSheet) {
        setShowDepositSheet(false);
        co_return;
    }
    setShowDepositSheet(true);
    // An address loaded once serves every later opening, until sign-out.
    if (!m_usdcDeposit)
        co_await loadDepositAddress();
}

QCoro::Task<> TarnAppModel::loadDepositAddress()
{
    if (!m_isSignedIn)
        co_return;
    QPointer<TarnAppModel> self(this);

    setIsLoadingDeposit(true);
    setErrorMessage(std::nullopt);

    ServiceOutcome<UsdcAddressResponse> outcome = co_await attempt(d->api->fetchUsdcDepositAddress());
    if (!self)
        co_return;

    if (outcome.succeeded()) {
        setUsdcDeposit(*outcome.value);
        setIsLoadingDeposit(false);
        co_return;
    }

    if (outcome.failure.unauthorized) {
        if (co_await signOutExpiredSession([this] { setShowDepositSheet(false); }))
            setIsLoadingDeposit(false);
        co_return;
    }

    // The sheet stays open with whatever address it had, so the user can retry.
    setErrorMessage(outcome.failure.description);
    setIsLoadingDeposit(false);
}

void TarnAppModel::showToast(const QString &text)
{
    setToastMessage(text);
    // A newer notice makes every older countdown stale.
    const quint64 generation = ++d->noticeGeneration;
    clearToastAfterCountdown(generation);
}

QCoro::Task<> TarnAppModel::clearToastAfterCountdown(quint64 noticeGeneration)
{
    QPointer<TarnAppModel> self(this);
    co_await d->sleep(d->noticeDuration);
    if (!self || d->noticeGeneration != noticeGeneration)
        co_return;
    setToastMessage(std::nullopt);
}

// A fixed page of the service's own site, whatever API origin is in use.
void TarnAppModel::openWebKeys()
{
    const QUrl page(QString::fromLatin1(tarn::build::webKeysPage), QUrl::StrictMode);
    if (page.isValid() && d->openUrl)
        d->openUrl(page);
}
