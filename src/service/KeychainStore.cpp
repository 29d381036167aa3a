#include "KeychainStore.h"

#include "SecretServiceLock.h"
#include "StrictUtf8.h"
#include "TarnApiError.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QHash>
#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(keychainLog, "tarn.keychain")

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

    // What this process knows of one account. The generation counts the
    // changes begun here, so an answer that was asked for before a change
    // never overwrites what that change left.
    struct Held {
        bool known = false;
        std::optional<QString> value;
        quint64 generation = 0;
    };

    QHash<QString, Held> &memory()
    {
        static QHash<QString, Held> held;
        return held;
    }

    const Held *knownEntry(const QString &account)
    {
        const auto found = memory().constFind(account);
        return found != memory().constEnd() && found->known ? &*found : nullptr;
    }

    quint64 generationOf(const QString &account)
    {
        return memory()[account].generation;
    }

    quint64 beginChange(const QString &account)
    {
        return ++memory()[account].generation;
    }

    // Keeps what the store said, unless a change began since it was asked.
    void remember(const QString &account, quint64 askedAt, std::optional<QString> value)
    {
        Held &held = memory()[account];
        if (held.generation != askedAt)
            return;
        held.known = true;
        held.value = std::move(value);
    }

    void unlearn(const QString &account, quint64 askedAt)
    {
        Held &held = memory()[account];
        if (held.generation == askedAt)
            held.known = false;
    }

    // QtKeychain writes add or replace alike; whether the item was there only
    // picks the message of a failure, so when not known it is asked then.
    QCoro::Task<> write(QString value, QString account, std::optional<bool> itemExisted)
    {
        const quint64 changedAt = beginChange(account);
        auto writeJob = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(serviceName));
        writeJob->setTextData(value);
        const auto job = co_await run(std::move(writeJob), account);
        if (job->error() == QKeychain::NoError) {
            remember(account, changedAt, value);
            co_return;
        }
        // A failed write may still have changed something: ask the store next time.
        unlearn(account, changedAt);
        if (!itemExisted)
            itemExisted = (co_await run(readJob(), account))->error() == QKeychain::NoError;
        throw TarnApiError::keychainError(saveFailureMessage(*itemExisted, job->error()));
    }

} // namespace

QCoro::Task<std::optional<QString>> read(QString account)
{
    if (const Held *held = knownEntry(account))
        co_return held->value;
    const quint64 askedAt = generationOf(account);
    const auto job = co_await run(readJob(), account);
    if (job->error() == QKeychain::EntryNotFound) {
        // A locked keyring whose unlock prompt failed or was cancelled hides
        // its items: that is no answer, not "nothing stored".
        if (co_await SecretServiceLock::defaultCollectionLocked()) {
            qCWarning(keychainLog) << "reading" << account << "failed: the keyring is locked and was not unlocked";
            throw TarnApiError::keychainError(readFailureMessage(QKeychain::AccessDenied));
        }
        remember(account, askedAt, std::nullopt);
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        // The store's own words (a D-Bus error name, a wallet's message) help
        // whoever reads the log, not the person looking at the panel.
        qCWarning(keychainLog) << "reading" << account << "failed with code" << job->error() << job->errorString();
        throw TarnApiError::keychainError(readFailureMessage(job->error()));
    }
    auto text = strictUtf8(job->binaryData());
    if (!text)
        throw TarnApiError::keychainError(
            QStringLiteral("Keychain read failed: the stored %1 is not text.").arg(account));
    remember(account, askedAt, text);
    co_return text;
}

QCoro::Task<> save(QString value, QString account)
{
    // Reading first spares a write of the same value, and tells a failure's message.
    bool itemExisted = false;
    if (const Held *held = knownEntry(account)) {
        if (held->value == value)
            co_return;
        itemExisted = held->value.has_value();
    } else {
        const quint64 askedAt = generationOf(account);
        const auto existing = co_await run(readJob(), account);
        itemExisted = existing->error() == QKeychain::NoError;
        if (itemExisted) {
            const auto current = strictUtf8(existing->binaryData());
            if (current == value) {
                remember(account, askedAt, current);
                co_return;
            }
        }
    }

    co_await write(std::move(value), std::move(account), itemExisted);
}

QCoro::Task<> saveFresh(QString value, QString account)
{
    co_await write(std::move(value), std::move(account), std::nullopt);
}

QCoro::Task<> remove(QString account)
{
    const quint64 changedAt = beginChange(account);
    const auto job
        = co_await run(std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(serviceName)), account);
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        remember(account, changedAt, std::nullopt);
    else
        unlearn(account, changedAt);
}

void forget(const QString &account)
{
    const quint64 changedAt = beginChange(account);
    unlearn(account, changedAt);
}

QString saveFailureMessage(bool itemExisted, int errorCode)
{
    return itemExisted ? QStringLiteral("Keychain update failed (%1).").arg(errorCode)
                       : QStringLiteral("Keychain write failed (%1).").arg(errorCode);
}

QString readFailureMessage(int errorCode)
{
    if (errorCode == QKeychain::NoBackendAvailable)
        return QStringLiteral("Could not reach your keyring. Start it or sign in to your desktop again, then choose "
                              "Refresh.");
    return QStringLiteral("Could not open your keyring. Unlock it, then choose Refresh.");
}

} // namespace KeychainStore
