#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// Starts tarn-sim on a free port of 127.0.0.1 with its control interface on,
// for one test, and stops it (SIGTERM) when destroyed. The control calls block
// on a nested event loop: they are for test code only.
class SimulatorProcess
{
public:
    explicit SimulatorProcess(const QStringList &extraArguments = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // The tarn-sim binary: $TARN_SIM_BINARY, else the build tree's.
    static QString binaryPath();

    bool isRunning() const;
    // "http://127.0.0.1:<port>" ("https://" with --tls-cert), no trailing slash.
    QString baseUrl() const;
    // Over TLS, the name the control calls check the simulator's certificate
    // against (the test trusts its CA in its own default configuration).
    void setControlPeerName(const QString &name) { m_controlPeerName = name; }
    quint16 port() const;

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // The next request with this method and path gets this reply instead of
    // the simulated one (first queued, first served; each used once).
    void queueReply(const QString &method, const QString &path, int status, const QByteArray &body,
                    const Headers &headers = {});
    // A hostile reply: any bytes, `repeat` times over, and without a
    // Content-Length (ended by closing the connection) when asked.
    void queueRawReply(const QString &method, const QString &path, int status, const QByteArray &bytes, int repeat = 1,
                       bool sendsLength = true, const Headers &headers = {});
    // The next request with this method and path is taken and never answered.
    void queueUnansweredReply(const QString &method, const QString &path);
    // Every request received so far, oldest first:
    // {"method", "path", "headers": {lower-case name: value}, "body"}.
    QJsonArray requestLog() const;
    void clearRequestLog();
    // Requests in the log with this method and path.
    QJsonArray requestsTo(const QString &method, const QString &path) const;

    // A new account, as the service would make it: {"account_number", "token_hint", "session_token"}.
    QJsonObject createAccount();
    void creditBalance(const QString &accountNumber, double usd);
    void setPass(const QString &accountNumber, bool active, qint64 daysRemaining);
    // The account's devices as the service holds them (revoked ones left out).
    QJsonArray devices(const QString &accountNumber) const;
    // Ends every session of the account, so its next authenticated request gets 401.
    void expireSessions(const QString &accountNumber);

private:
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body = {}) const;

    std::unique_ptr<QProcess> m_process;
    QString m_baseUrl;
    QString m_controlPeerName;
};
