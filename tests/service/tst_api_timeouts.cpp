#include "Settle.h"
#include "TarnApiClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

// A server that accepts and then stalls: silent, or trickling one byte of
// the body every `trickle` milliseconds. Neither is something tarn-sim can do.
class StallingServer : public QObject
{
public:
    explicit StallingServer(std::chrono::milliseconds trickle)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, trickle] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            if (trickle == 0ms)
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            timer->start(trickle);
        });
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// A server that answers every request after `delay`: the first `redirects`
// with a redirect to the next hop, the last with an empty region list.
class RedirectingServer : public QObject
{
public:
    RedirectingServer(int redirects, std::chrono::milliseconds delay)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, redirects, delay] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, redirects, delay] {
                // A request without a body ends at its blank line.
                while (socket->canReadLine()) {
                    if (socket->readLine() != "\r\n")
                        continue;
                    const int hop = ++m_requests;
                    const QByteArray body = "{\"ok\":true,\"regions\":[]}";
                    const QByteArray answer = hop <= redirects
                        ? "HTTP/1.1 302 Found\r\nLocation: /api/vpn/regions?hop=" + QByteArray::number(hop)
                            + "\r\nContent-Length: 0\r\n\r\n"
                        : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                    QTimer::singleShot(delay, socket, [socket, answer] { socket->write(answer); });
                }
            });
        });
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int requests() const { return m_requests; }

private:
    QTcpServer m_server;
    int m_requests = 0;
};

// Short limits stand in for the 20-s idle and 30-s total ones: a silent
// server must end at the idle limit, a trickling one (never idle that long)
// at the total limit. The text says which; the time is printed, not asserted.
class TestApiTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void stalledReplies_data()
    {
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("silent server: idle time-out") << 0 << "The service sent nothing for 0.4 s.";
        QTest::newRow("trickling server: total time-out")
            << 100 << "The service did not finish answering within 1.2 s.";
    }

    void stalledReplies()
    {
        QFETCH(int, trickleMs);
        QFETCH(QString, text);
        StallingServer server { std::chrono::milliseconds(trickleMs) };
        TarnApiClient::Options options;
        options.origin = server.origin();
        options.homePath = QDir::tempPath();
        options.idleTimeout = 400ms;
        options.totalTimeout = 1200ms;
        TarnApiClient client(options);
        QElapsedTimer clock;
        clock.start();
        const auto result = settle(client.fetchRegions());
        qInfo("gave up after %.2f s: %s", double(clock.elapsed()) / 1000,
              qPrintable(result.failure ? result.failure->text : QString()));
        QVERIFY(result.failure);
        QCOMPARE(result.failure->kind, std::nullopt);
        QCOMPARE(result.failure->text, text);
    }

    // Every hop answers well within both limits; the total one covers the
    // whole request, so a chain that adds up to more than it is given up.
    void redirectChains_data()
    {
        QTest::addColumn<int>("redirects");
        QTest::addColumn<QString>("text");
        QTest::newRow("short chain: followed to the end") << 1 << QString();
        QTest::newRow("long chain: total time-out") << 4 << "The service did not finish answering within 1.2 s.";
    }

    void redirectChains()
    {
        QFETCH(int, redirects);
        QFETCH(QString, text);
        RedirectingServer server(redirects, 400ms);
        TarnApiClient::Options options;
        options.origin = server.origin();
        options.homePath = QDir::tempPath();
        options.idleTimeout = 1000ms;
        options.totalTimeout = 1200ms;
        TarnApiClient client(options);
        QElapsedTimer clock;
        clock.start();
        const auto result = settle(client.fetchRegions());
        qInfo("ended after %.2f s and %d requests", double(clock.elapsed()) / 1000, server.requests());
        if (text.isEmpty()) {
            QVERIFY2(result.value, qPrintable(result.failure ? result.failure->text : QString()));
            QCOMPARE(server.requests(), redirects + 1);
        } else {
            QVERIFY(result.failure);
            QCOMPARE(result.failure->kind, std::nullopt);
            QCOMPARE(result.failure->text, text);
        }
    }
};

QTEST_GUILESS_MAIN(TestApiTimeouts)
#include "tst_api_timeouts.moc"
