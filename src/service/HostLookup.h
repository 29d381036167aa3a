#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

// One name looked up through the system's resolver, as it answers now.
struct HostLookupResult {
    // Connectable addresses only, without repeats, at most eight.
    QList<QHostAddress> addresses;
    // The resolver's reason when there are none.
    QString problem;
};

QCoro::Task<HostLookupResult> lookUpHost(QString host);
