/*
 * Runs a tarn-sim child process for a test and steers it over HTTP. The constructor starts the
 * process and learns its base URL from the first line it prints; if either step fails, that URL
 * stays empty and the object counts as not running. The methods that queue replies, read the log
 * or change accounts build a JSON body or a query and pass it to control(), which sends one
 * request and waits for its answer. A failed call ends in a warning and an empty object, so
 * callers see empty results, not errors.
 */
#include "SimulatorProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QtDebug>

namespace {

// Spent twice at most: once waiting for the process to start and once more for its address line,
// so a constructor can block for up to 40 seconds.
constexpr int startTimeoutMs = 20'000;
constexpr int stopTimeoutMs = 10'000;
const QByteArray listeningPrefix = QByteArrayLiteral("tarn-sim listening on ");

} // namespace

// $TARN_SIM_BINARY wins and is returned unchecked. Otherwise $TARN_BUILD_DIR is tried before the
// folder two levels above the test binary, which needs a QCoreApplication to exist. If neither
// holds an executable, the bare name is left for QProcess to find on the PATH.
QString SimulatorProcess::binaryPath()
{
    QString fromEnvironment = qEnvironmentVariable("TARN_SIM_BINARY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Test binaries sit in <build>/tests/<area>/; the simulator in <build>/tools/sim/.
    QStringList buildDirectories;
    if (const QString buildDir = qEnvironmentVariable("TARN_BUILD_DIR"); !buildDir.isEmpty())
        buildDirectories.append(buildDir);
    buildDirectories.append(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
    for (const QString &buildDir : buildDirectories) {
        const QFileInfo candidate(QDir(buildDir).filePath(QStringLiteral("tools/sim/tarn-sim")));
        if (candidate.isExecutable())
            return candidate.canonicalFilePath();
    }
    return QStringLiteral("tarn-sim");
}

namespace {

// Three Set-Cookie headers a, b and c grow from "a" to ["a", "b"] to ["a", "b", "c"]. Names are
// compared exactly, so two spellings in different case stay two keys.
QJsonObject headersObject(const SimulatorProcess::Headers &headers)
{
    // Repeated names (several Set-Cookie lines) become a list, in order.
    QJsonObject object;
    for (const auto &[name, value] : headers) {
        const QString key = QString::fromUtf8(name);
        const QString text = QString::fromUtf8(value);
        if (!object.contains(key)) {
            object.insert(key, text);
            continue;
        }
        const QJsonValue existing = object.value(key);
        QJsonArray values = existing.isArray() ? existing.toArray() : QJsonArray { existing };
        values.append(text);
        object.insert(key, values);
    }
    return object;
}

} // namespace

SimulatorProcess::SimulatorProcess(const QStringList &extraArguments)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(binaryPath());
    // Port 0 lets the system pick a free port, so simulators running side by side do not collide;
    // the real number is known only from the line read below.
    m_process->setArguments(QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--control") }
                            + extraArguments);
    // Its warnings show in the test's output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();
    if (!m_process->waitForStarted(startTimeoutMs)) {
        qWarning().noquote() << "tarn-sim did not start:" << m_process->program() << m_process->errorString();
        return;
    }

    const QDeadlineTimer deadline(startTimeoutMs);
    // A wake-up may bring only part of a line, so this goes on until a whole one is there, the
    // process ends or the time is up. Passing the remaining time keeps several wake-ups within the
    // one deadline.
    while (!m_process->canReadLine() && m_process->state() == QProcess::Running && !deadline.hasExpired())
        m_process->waitForReadyRead(int(deadline.remainingTime()));
    const QByteArray line = m_process->readLine().trimmed();
    if (!line.startsWith(listeningPrefix)) {
        qWarning().noquote() << "tarn-sim did not report its address:" << line;
        return;
    }
    m_baseUrl = QString::fromUtf8(line.mid(listeningPrefix.size()));
}

SimulatorProcess::~SimulatorProcess()
{
    // Also covers a process that never started. One that started but reported no address is still
    // running and is stopped below.
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(stopTimeoutMs)) {
        qWarning() << "tarn-sim ignored SIGTERM; killing it";
        m_process->kill();
        // Waits again after the kill, so that the QProcess is not destroyed while its child is
        // still running.
        m_process->waitForFinished();
    }
}

bool SimulatorProcess::isRunning() const
{
    return m_process->state() == QProcess::Running && !m_baseUrl.isEmpty();
}

QString SimulatorProcess::baseUrl() const
{
    return m_baseUrl;
}

quint16 SimulatorProcess::port() const
{
    return quint16(QUrl(m_baseUrl).port());
}

void SimulatorProcess::queueReply(const QString &method, const QString &path, int status, const QByteArray &body,
                                  const Headers &headers)
{
    control("POST", QStringLiteral("/_control/replies"),
            {
                { QStringLiteral("method"), method },
                { QStringLiteral("path"), path },
                { QStringLiteral("status"), status },
                { QStringLiteral("headers"), headersObject(headers) },
                { QStringLiteral("body"), QString::fromUtf8(body) },
            });
}

// The bytes travel as base64 because JSON strings hold only text: queueReply() decodes its body as
// UTF-8, which would not keep a byte such as 0xff.
void SimulatorProcess::queueRawReply(const QString &method, const QString &path, int status, const QByteArray &bytes,
                                     int repeat, bool sendsLength, const Headers &headers)
{
    control("POST", QStringLiteral("/_control/replies"),
            {
                { QStringLiteral("method"), method },
                { QStringLiteral("path"), path },
                { QStringLiteral("status"), status },
                { QStringLiteral("headers"), headersObject(headers) },
                { QStringLiteral("body_base64"), QString::fromLatin1(bytes.toBase64()) },
                { QStringLiteral("repeat"), repeat },
                { QStringLiteral("content_length"), sendsLength },
            });
}

void SimulatorProcess::queueUnansweredReply(const QString &method, const QString &path)
{
    control("POST", QStringLiteral("/_control/replies"),
            {
                { QStringLiteral("method"), method },
                { QStringLiteral("path"), path },
                { QStringLiteral("status"), 200 },
                { QStringLiteral("unanswered"), true },
            });
}

// A failed control call also gives an empty array, so an empty log proves that nothing was asked
// only while the simulator answers.
QJsonArray SimulatorProcess::requestLog() const
{
    return control("GET", QStringLiteral("/_control/requests")).value(QLatin1String("requests")).toArray();
}

void SimulatorProcess::clearRequestLog()
{
    control("DELETE", QStringLiteral("/_control/requests"));
}

// Fetches the whole log anew on each call and keeps its order; method and path must match exactly,
// case included.
QJsonArray SimulatorProcess::requestsTo(const QString &method, const QString &path) const
{
    QJsonArray matching;
    for (const auto &entry : requestLog()) {
        const QJsonObject request = entry.toObject();
        if (request.value(QLatin1String("method")).toString() == method
            && request.value(QLatin1String("path")).toString() == path)
            matching.append(request);
    }
    return matching;
}

QJsonObject SimulatorProcess::createAccount()
{
    return control("POST", QStringLiteral("/_control/accounts"));
}

void SimulatorProcess::creditBalance(const QString &accountNumber, double usd)
{
    control("POST", QStringLiteral("/_control/credit"),
            { { QStringLiteral("account_number"), accountNumber }, { QStringLiteral("usd"), usd } });
}

void SimulatorProcess::setPass(const QString &accountNumber, bool active, qint64 daysRemaining)
{
    control("POST", QStringLiteral("/_control/pass"),
            { { QStringLiteral("account_number"), accountNumber },
              { QStringLiteral("active"), active },
              { QStringLiteral("days_remaining"), daysRemaining } });
}

QJsonArray SimulatorProcess::devices(const QString &accountNumber) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("account_number"), accountNumber);
    return control("GET", QStringLiteral("/_control/devices?") + query.toString(QUrl::FullyEncoded))
        .value(QLatin1String("devices"))
        .toArray();
}

void SimulatorProcess::expireSessions(const QString &accountNumber)
{
    control("POST", QStringLiteral("/_control/expire-sessions"),
            { { QStringLiteral("account_number"), accountNumber } });
}

// Other events of this thread are handled while the nested loop waits, so slots of the code under
// test may run before this returns.
QJsonObject SimulatorProcess::control(const QByteArray &method, const QString &path, const QJsonObject &body) const
{
    if (!isRunning()) {
        qWarning().noquote() << "tarn-sim is not running; control call" << method << path << "not sent";
        return {};
    }
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The URL holds an IP address; with this set, the certificate is checked against the name
    // instead.
    if (!m_controlPeerName.isEmpty())
        request.setPeerVerifyName(m_controlPeerName);
    // Calls without a body of their own, such as clearRequestLog(), still send "{}"; only GET
    // sends nothing.
    const QByteArray payload = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, payload));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    const QByteArray replyBody = reply->readAll();
    // Without any HTTP answer, as when the connection is refused, the attribute is missing and
    // this becomes 0, which takes the failure path too.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        qWarning().noquote() << "tarn-sim control call" << method << path << "failed:" << status << reply->errorString()
                             << replyBody;
        return {};
    }
    return QJsonDocument::fromJson(replyBody).object();
}
