#include "HostLookup.h"

#include "RememberedAddresses.h"

#include <QCoroFuture>
#include <QHostInfo>
#include <QPromise>

QCoro::Task<HostLookupResult> lookUpHost(QString host)
{
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> answer = promise->future();
    promise->start();
    QHostInfo::lookupHost(host, [promise](const QHostInfo &info) {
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
