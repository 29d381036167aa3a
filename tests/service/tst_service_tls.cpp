/*
 * Runs the API client against two local TLS servers, tarn-sim and openssl's s_server, under the
 * name service.test while the connection goes to 127.0.0.1. initTestCase() has to come first: it
 * finds openssl, makes the key folder and the certificates, and adds the CA to Qt's default TLS
 * configuration. The tests then start a server with some of those files, store a name-to-address
 * entry in a throwaway settings file, build a client on it and look at what fetchRegions() brings
 * back.
 */
#include "Settle.h"
#include "SimulatorProcess.h"
#include "TarnApiClient.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The service over real TLS (tarn-sim with a test CA made here with openssl),
// reached from behind the block by its remembered address: the certificate
// is still checked against the service's name, and the name is what the
// request carries as its Host. The test CA is trusted in this process only,
// through Qt's default TLS configuration.
namespace {

const QString serviceName = QStringLiteral("service.test");

// Names are looked up exactly as written, case included. A missing header gives an empty string,
// so a comparison fails instead of crashing.
QString header(const QJsonObject &request, const char *name)
{
    return request.value(QLatin1String("headers")).toObject().value(QLatin1String(name)).toString();
}

} // namespace

class TestServiceTls : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> keys;
    QString openssl;

    // Dereferences keys, so it may be called only between initTestCase() and cleanupTestCase().
    QString file(const QString &name) const { return keys->filePath(name); }

    // Waits at most 60 seconds. A program that does not start, crashes or exits non-zero also
    // gives false; the merged channels put openssl's stderr into the warning.
    bool run(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(openssl, arguments);
        if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            qWarning().noquote() << "openssl" << arguments.join(u' ') << "failed:" << process.readAll();
            return false;
        }
        return true;
    }

    // A key and a certificate for `name`: signed by the test CA, or by itself.
    bool makeServerCertificate(const QString &stem, const QString &name, bool signedByCa) const
    {
        const QString key = file(stem + QStringLiteral(".key"));
        const QString request = file(stem + QStringLiteral(".csr"));
        const QString certificate = file(stem + QStringLiteral(".pem"));
        // The name also goes in as a subject alternative name, through a file, because x509 -req
        // does not by default copy extensions out of the request. For service.test the line is
        // subjectAltName=DNS:service.test.
        const QString extensions = file(stem + QStringLiteral(".ext"));
        QFile extensionFile(extensions);
        if (!extensionFile.open(QIODevice::WriteOnly))
            return false;
        extensionFile.write("subjectAltName=DNS:" + name.toLatin1() + "\n");
        extensionFile.close();
        if (!run({ QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name }))
            return false;
        QStringList sign { QStringLiteral("x509"),     QStringLiteral("-req"),
                           QStringLiteral("-in"),      request,
                           QStringLiteral("-out"),     certificate,
                           QStringLiteral("-days"),    QStringLiteral("1"),
                           QStringLiteral("-extfile"), extensions };
        // Signing with the request's own key makes the certificate its own issuer, so nothing in
        // the trust list vouches for it.
        if (signedByCa)
            sign << QStringLiteral("-CA") << file(QStringLiteral("ca.pem")) << QStringLiteral("-CAkey")
                 << file(QStringLiteral("ca.key")) << QStringLiteral("-CAcreateserial");
        else
            sign << QStringLiteral("-signkey") << key;
        return run(sign);
    }

private slots:
    void initTestCase()
    {
        openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // QSKIP here skips the whole class, so a machine without openssl reports skips and not
        // failures.
        if (openssl.isEmpty())
            QSKIP("openssl is not installed; it makes the test CA and the server certificates");
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        keys = std::make_unique<QTemporaryDir>();
        QVERIFY(keys->isValid());
        QVERIFY(
            run({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                  QStringLiteral("-nodes"), QStringLiteral("-keyout"), file(QStringLiteral("ca.key")),
                  QStringLiteral("-out"), file(QStringLiteral("ca.pem")), QStringLiteral("-days"), QStringLiteral("1"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=TARN test CA") }));
        QVERIFY(makeServerCertificate(QStringLiteral("service"), serviceName, true));
        // This one has a trusted issuer but the wrong name, the next the right name but no trusted
        // issuer, so each isolates one check.
        QVERIFY(makeServerCertificate(QStringLiteral("other"), QStringLiteral("other.test"), true));
        QVERIFY(makeServerCertificate(QStringLiteral("untrusted"), serviceName, false));

        // The default configuration is copied, extended and set again, because changing the copy
        // alone has no effect. Connections made later start from it, so this must come before the
        // first client.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(file(QStringLiteral("ca.pem")));
        QCOMPARE(ca.size(), 1);
        trusting.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    // After a skip keys may still be null, and reset() then does nothing.
    void cleanupTestCase() { keys.reset(); }

    void rememberedAddressKeepsTheName_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("certificateName");
        QTest::addColumn<bool>("trustedIssuer");
        QTest::addColumn<bool>("accepted");
        // Qt's words for the handshake's failure.
        QTest::addColumn<QString>("because");
        QTest::newRow("certificate for the service's name") << "service" << serviceName << true << true << QString();
        QTest::newRow("certificate for another name") << "other"
                                                      << "other.test" << true << false << "host name did not match";
        QTest::newRow("certificate from an issuer nobody trusts")
            << "untrusted" << serviceName << false << false << "self-signed, and untrusted";
    }

    void rememberedAddressKeepsTheName()
    {
        QFETCH(QString, stem);
        QFETCH(QString, certificateName);
        QFETCH(bool, trustedIssuer);
        QFETCH(bool, accepted);
        QFETCH(QString, because);

        SimulatorProcess sim({ QStringLiteral("--tls-cert"), file(stem + QStringLiteral(".pem")),
                               QStringLiteral("--tls-key"), file(stem + QStringLiteral(".key")) });
        QVERIFY2(sim.isRunning(), "tarn-sim did not start");
        QVERIFY(sim.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
        sim.setControlPeerName(certificateName);

        // Declared before the settings and the client, so it is destroyed after them and the
        // folder outlives the objects that use it.
        QTemporaryDir home;
        auto settings = std::make_shared<QSettings>(home.filePath(QStringLiteral("tarn.conf")), QSettings::IniFormat);
        settings->setValue(QStringLiteral("tarn.serviceAddresses"), serviceName + QStringLiteral("=127.0.0.1"));
        settings->sync();
        TarnApiClient::Options options;
        // The origin holds the name, though the simulator listens on 127.0.0.1. The .test domain
        // is reserved and absent from public DNS, so an ordinary lookup could not lead to the
        // simulator.
        options.origin = QStringLiteral("https://%1:%2").arg(serviceName).arg(sim.port());
        options.homePath = home.path();
        options.settings = settings;
        TarnApiClient client(options);
        client.setLookupRoute(LookupRoute::Blocked, { QStringLiteral("127.0.0.1") });

        const auto regions = settle(client.fetchRegions());
        if (!accepted) {
            QVERIFY(regions.failure);
            // Qt's own TLS failure, passed through as a network error.
            QVERIFY2(!regions.failure->kind, qPrintable(regions.failure->text));
            QVERIFY2(regions.failure->text.contains(because), qPrintable(regions.failure->text));
            // The refusal comes during the handshake, before any HTTP is sent, so the simulator
            // has logged no request at all.
            if (trustedIssuer)
                QCOMPARE(sim.requestLog().size(), 0);
            return;
        }
        QVERIFY2(regions.value, regions.failure ? qPrintable(regions.failure->text) : "");
        QVERIFY(!regions.value->isEmpty());
        const QJsonArray sent = sim.requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"));
        QCOMPARE(sent.size(), 1);
        // The port is part of Host because it is not the https default of 443: on port 40000 the
        // header reads service.test:40000.
        QCOMPARE(header(sent.first().toObject(), "host"), QStringLiteral("%1:%2").arg(serviceName).arg(sim.port()));
    }

    // The name goes out as SNI too: a server that picks its certificate by
    // SNI answers with the service's only when asked for the service's name
    // (without it, or with the address, it shows the other name's).
    void serverNameIndicationNamesTheService()
    {
        // Listening without a port lets the system pick a free one. s_server needs the number on
        // its command line, so the probe is closed again to let it bind.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // -HTTP answers with files under its working folder, each a whole
        // reply: the region list is one.
        const QString pages = file(QStringLiteral("pages"));
        QVERIFY(QDir().mkpath(pages + QStringLiteral("/api/vpn")));
        QFile regionList(pages + QStringLiteral("/api/vpn/regions"));
        QVERIFY(regionList.open(QIODevice::WriteOnly));
        // Content-Length is taken from this body, here 24 bytes. The list is empty, so the last
        // check asks for a value and not for regions.
        const QByteArray list = R"({"ok":true,"regions":[]})";
        regionList.write("HTTP/1.0 200 ok\r\nContent-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(list.size()) + "\r\n\r\n" + list);
        regionList.close();
        QProcess server;
        server.setWorkingDirectory(pages);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(openssl,
                     { QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                       QStringLiteral("-cert"), file(QStringLiteral("other.pem")), QStringLiteral("-key"),
                       file(QStringLiteral("other.key")), QStringLiteral("-servername"), serviceName,
                       QStringLiteral("-cert2"), file(QStringLiteral("service.pem")), QStringLiteral("-key2"),
                       file(QStringLiteral("service.key")), QStringLiteral("-HTTP") });
        QVERIFY(server.waitForStarted());
        QByteArray said;
        // s_server prints ACCEPT once it listens; a client started earlier could be refused. The
        // output is accumulated because readAll() empties the buffer on each poll and the word may
        // arrive in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((said += server.readAll()).contains("ACCEPT"), 10'000);

        QTemporaryDir home;
        auto settings = std::make_shared<QSettings>(home.filePath(QStringLiteral("tarn.conf")), QSettings::IniFormat);
        settings->setValue(QStringLiteral("tarn.serviceAddresses"), serviceName + QStringLiteral("=127.0.0.1"));
        TarnApiClient::Options options;
        options.origin = QStringLiteral("https://%1:%2").arg(serviceName).arg(port);
        options.homePath = home.path();
        options.settings = settings;
        TarnApiClient client(options);
        // No address list is passed here as in the other test, so the stored entry is what this
        // test supplies for finding the server.
        client.setLookupRoute(LookupRoute::Blocked);
        const auto regions = settle(client.fetchRegions());
        server.kill();
        server.waitForFinished();

        // A value proves the name was sent: given the certificate for other.test, the client would
        // have refused, as in the second row above.
        QVERIFY2(regions.value, regions.failure ? qPrintable(regions.failure->text) : "");
    }
};

// Runs on a QCoreApplication, which gives the network code its event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestServiceTls)
#include "tst_service_tls.moc"
