#pragma once

#include <QProcess>
#include <QStringList>

// Watches the session bus (dbus-monitor) for method calls into the Secret
// Service, so a test can see what one operation asked of the keychain.
class SecretServiceCalls
{
public:
    SecretServiceCalls();
    ~SecretServiceCalls();
    SecretServiceCalls(const SecretServiceCalls &) = delete;
    SecretServiceCalls &operator=(const SecretServiceCalls &) = delete;

    // Why watching is impossible here, or empty when it works.
    QString problem() const { return m_problem; }

    // The methods called since the last take(), oldest first, by name
    // ("SearchItems", "GetSecrets", "CreateItem", ...).
    QStringList take();

private:
    // Sends a call of our own and waits until the monitor shows it: every
    // call made before it has then been seen.
    bool passMarker();

    QProcess m_monitor;
    QByteArray m_output;
    qsizetype m_consumed = 0;
    int m_markers = 0;
    QString m_problem;
};
