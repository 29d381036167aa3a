#include "HostLookup.h"

#include "RememberedAddresses.h"

#include <QCoroFuture>
#include <QHostInfo>
#include <QPromise>

#include <optional>

PendingLookups::~PendingLookups()
{
    for (const int id : std::as_const(*ids))
        QHostInfo::abortHostLookup(id);
}

QCoro::Task<HostLookupResult> lookUpHost(QString host, std::shared_ptr<QSet<int>> pending)
{
    // The answer travels apart from the promise: an aborted lookup drops its
    // callback, which ends the wait with nothing in it.
    auto answer = std::make_shared<std::optional<QHostInfo>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // Qt wants an object to deliver the answer to; this one lives as long as the wait.
    const auto receiver = std::make_unique<QObject>();
    const int id = QHostInfo::lookupHost(host, receiver.get(), [promise, answer](const QHostInfo &info) {
        *answer = info;
        promise->finish();
    });
    if (pending)
        pending->insert(id);
    co_await done;
    if (pending)
        pending->remove(id);
    HostLookupResult result;
    if (!*answer) {
        result.problem = QStringLiteral("The lookup was abandoned.");
        co_return result;
    }
    for (const QHostAddress &address : (*answer)->addresses()) {
        if (RememberedAddresses::isConnectable(address) && !result.addresses.contains(address)
            && result.addresses.size() < RememberedAddresses::maxAddressesPerName)
            result.addresses.append(address);
    }
    if (result.addresses.isEmpty())
        result.problem = (*answer)->errorString();
    co_return result;
}
