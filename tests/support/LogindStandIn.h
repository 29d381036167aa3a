#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// A bus of the test's own with the stand-in for logind on it (logind itself
// needs systemd as PID 1). Hand address() to what listens on the system bus.
class LogindStandIn
{
public:
    LogindStandIn() = default;
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn &) = delete;
    LogindStandIn &operator=(const LogindStandIn &) = delete;

    // Starts the bus (at listenAddress, or where dbus-daemon picks) and the
    // stand-in built at standInPath; empty once both run, else why not.
    QString start(const QString &standInPath, const QString &listenAddress = {});
    QString address() const { return m_address; }
    // One of the stand-in's commands ("wake", "sleep", ...); true once the
    // bus has taken what it sent.
    bool tell(const QByteArray &command);

private:
    QProcess m_bus;
    QProcess m_logind;
    QString m_address;
};
