#include "Settle.h"
#include "TarnApiClient.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

// A server that accepts and then stalls: silent, or trickling one byte of
// the body every few seconds. Neither is something tarn-sim can do.
class StallingServer : public QObject
{
public:
    explicit StallingServer(bool trickle)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, trickle] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            if (!trickle)
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            timer->start(5000);
        });
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// Each stalled request must end as a network failure with Qt's own text; how
// long that took is printed as a figure, never asserted. Without the total
// time-out the trickling case would never end.
class TestApiTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void stalledReplies_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("silent server: idle time-out") << false;
        QTest::newRow("trickling server: total time-out") << true;
    }

    void stalledReplies()
    {
        QFETCH(bool, trickle);
        StallingServer server(trickle);
        TarnApiClient client(server.origin());
        QElapsedTimer clock;
        clock.start();
        const auto result = settle(client.fetchRegions());
        qInfo("gave up after %.1f s: %s", double(clock.elapsed()) / 1000,
              qPrintable(result.failure ? result.failure->text : QString()));
        QVERIFY(result.failure);
        QCOMPARE(result.failure->kind, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestApiTimeouts)
#include "tst_api_timeouts.moc"
