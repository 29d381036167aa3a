#include "KeychainStore.h"

#include "TarnApiError.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QStringDecoder>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace KeychainStore {

namespace {

    // Runs one job to its end without blocking the event loop. start() only
    // queues the job, so finished cannot fire before the await connects to it.
    template<typename Job> QCoro::Task<std::unique_ptr<Job>> run(std::unique_ptr<Job> job, QString account)
    {
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(account);
        job->start();
        co_await qCoro(static_cast<QKeychain::Job *>(job.get()), &QKeychain::Job::finished);
        // We resume inside the job's own finished emission; QtKeychain still uses
        // the job after emitting, so it may only be deleted once the emission is
        // over. One turn of the event loop ends it.
        co_await QCoro::sleepFor(0ms);
        co_return job;
    }

    std::unique_ptr<QKeychain::ReadPasswordJob> readJob()
    {
        return std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(serviceName));
    }

} // namespace

QCoro::Task<std::optional<QString>> read(QString account)
{
    const auto job = co_await run(readJob(), account);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw TarnApiError::keychainError(readFailureMessage(job->error(), job->errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(job->binaryData());
    if (decoder.hasError())
        throw TarnApiError::keychainError(
            QStringLiteral("Keychain read failed: the stored %1 is not text.").arg(account));
    co_return text;
}

QCoro::Task<> save(QString value, QString account)
{
    // QtKeychain writes add or replace alike; the existence test only picks
    // the message a failure reports.
    const auto existing = co_await run(readJob(), account);
    const bool itemExisted = existing->error() == QKeychain::NoError;

    auto write = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(serviceName));
    write->setTextData(value);
    const auto job = co_await run(std::move(write), account);
    if (job->error() != QKeychain::NoError)
        throw TarnApiError::keychainError(saveFailureMessage(itemExisted, job->error()));
}

QCoro::Task<> remove(QString account)
{
    co_await run(std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(serviceName)), account);
}

QString saveFailureMessage(bool itemExisted, int errorCode)
{
    return itemExisted ? QStringLiteral("Keychain update failed (%1).").arg(errorCode)
                       : QStringLiteral("Keychain write failed (%1).").arg(errorCode);
}

QString readFailureMessage(int errorCode, const QString &detail)
{
    return QStringLiteral("Keychain read failed (%1): %2").arg(errorCode).arg(detail);
}

} // namespace KeychainStore
