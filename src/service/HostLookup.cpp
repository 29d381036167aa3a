#include "HostLookup.h"

#include "RememberedAddresses.h"

#include <QCoroFuture>
#include <QHostInfo>
#include <QPromise>

#include <memory>

QCoro::Task<HostLookupResult> lookUpHost(QString host)
{
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> answer = promise->future();
    promise->start();
    // Qt wants an object to deliver the answer to; this one lives as long as the wait.
    const auto receiver = std::make_unique<QObject>();
    QHostInfo::lookupHost(host, receiver.get(), [promise](const QHostInfo &info) {
        promise->addResult(info);
        promise->finish();
    });
    const QHostInfo info = co_await answer;
    HostLookupResult result;
    for (const QHostAddress &address : info.addresses()) {
        if (RememberedAddresses::isConnectable(address) && !result.addresses.contains(address)
            && result.addresses.size() < RememberedAddresses::maxAddressesPerName)
            result.addresses.append(address);
    }
    if (result.addresses.isEmpty())
        result.problem = info.errorString();
    co_return result;
}
