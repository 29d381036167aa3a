/*
 * The lock file alone decides which process is first; the socket only carries the request between
 * the two. claim() either locks and starts listening, or connects as a client and writes one line,
 * which the listening side turns into showRequested().
 */
#include "SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace {

// The newline is part of the request: the receiver reads only whole lines and compares them with
// it included.
const QByteArray showRequest = "show\n";

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : std::move(folder))
{ }

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QStringLiteral("tarn.lock")));
    // Zero means no waiting; the lock then lasts as long as m_lock lives.
    if (m_lock->tryLock(0)) {
        listen();
        return true;
    }
    askRunningInstance();
    return false;
}

bool SingleInstance::askRunningInstance() const
{
    const QString path = QDir(m_folder).filePath(QStringLiteral("tarn.socket"));
    // The first instance may still be starting up: give it a moment to listen.
    QElapsedTimer waited;
    waited.start();
    // Checked only between tries: one begun at 2900 ms may wait 500 to connect and 1000 to write,
    // ending near 4400.
    while (waited.elapsed() < 3000) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            socket.write(showRequest);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        // A missing socket fails at once, so without this pause the loop would spin.
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::listen()
{
    const QString path = QDir(m_folder).filePath(QStringLiteral("tarn.socket"));
    // We hold the lock, so a socket file left here belongs to a dead instance.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // One readyRead may bring several lines or half of one; a half stays buffered.
                while (socket->canReadLine()) {
                    if (socket->readLine() == showRequest)
                        Q_EMIT showRequested();
                }
            });
        }
    });
    m_server->listen(path);
}
