#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

// One name looked up through the system's resolver, as it answers now.
struct HostLookupResult {
    // Connectable addresses only, without repeats, at most eight.
    QList<QHostAddress> addresses;
    // The resolver's reason when there are none.
    QString problem;
};

// The lookups of one owner still waiting for an answer; the owner aborts
// them when it goes, so none outlives it.
class PendingLookups
{
public:
    PendingLookups() = default;
    ~PendingLookups();
    PendingLookups(const PendingLookups &) = delete;
    PendingLookups &operator=(const PendingLookups &) = delete;

    // Ids of the lookups not answered yet; shared with each lookup's wait.
    std::shared_ptr<QSet<int>> ids = std::make_shared<QSet<int>>();
};

// An aborted lookup ends with no addresses.
QCoro::Task<HostLookupResult> lookUpHost(QString host, std::shared_ptr<QSet<int>> pending = {});
