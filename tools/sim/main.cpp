/*
 * Starts the simulator from the command line. The options are checked first, then the simulator is
 * built, an account seeded if asked for, and a plain or TLS server set listening and bound to it.
 * One line on standard output then gives the URL, and the event loop runs until a shutdown signal.
 * Bad options and a failed listen end the program with status 2 and a message on standard error.
 */
#include "AccountNumber.h"
#include "ShutdownSignals.h"
#include "Simulator.h"
#include "WireGuardPeers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTextStream>

#include <cstdio>

namespace {

struct Launch {
    QHostAddress host;
    quint16 port = 0;
    bool control = false;
    QString seedAccount;
    sim::Options options;
};

// Returns the exit status, so main can report and leave in one statement.
int fail(const QString &message)
{
    QTextStream(stderr) << "tarn-sim: " << message << '\n';
    return 2;
}

// An empty result means either that no WireGuard server was asked for or that the options are
// wrong; only `error` tells the two apart, so the caller has to check it.
std::optional<sim::WireGuardServer> wireGuardServer(const QCommandLineParser &parser, QString &error)
{
    // Any one of these three asks for a server, and the check below then demands all of them.
    // --wg-program and --wg-dns only refine it and have no effect alone.
    const bool any = parser.isSet(QStringLiteral("wg-interface")) || parser.isSet(QStringLiteral("wg-public-key"))
        || parser.isSet(QStringLiteral("wg-endpoint"));
    if (!any)
        return std::nullopt;
    sim::WireGuardServer server;
    server.interfaceName = parser.value(QStringLiteral("wg-interface"));
    server.publicKey = parser.value(QStringLiteral("wg-public-key"));
    server.wgProgram = parser.value(QStringLiteral("wg-program"));
    if (parser.isSet(QStringLiteral("wg-dns"))) {
        // Parsed as an address, so a host name is refused here rather than handed out to devices.
        const QHostAddress dns(parser.value(QStringLiteral("wg-dns")));
        if (dns.isNull()) {
            error = QStringLiteral("--wg-dns needs an IP address.");
            return std::nullopt;
        }
        server.dnsServer = dns.toString();
    }
    const QString endpoint = parser.value(QStringLiteral("wg-endpoint"));
    const qsizetype colon = endpoint.lastIndexOf(u':');
    bool portOk = false;
    server.endpointHost = endpoint.left(colon);
    // Splits at the last colon: "vpn:51820" gives host "vpn" and port 51820. With no colon, or
    // nothing before it, portOk stays false and the check below refuses the endpoint; a port above
    // 65535 fails in toUShort.
    server.endpointPort = colon > 0 ? endpoint.mid(colon + 1).toUShort(&portOk) : 0;
    if (server.interfaceName.isEmpty() || server.publicKey.isEmpty() || !portOk || server.endpointPort == 0) {
        error = QStringLiteral("--wg-interface, --wg-public-key and --wg-endpoint host:port go together.");
        return std::nullopt;
    }
    return server;
}

// The certificate chain (server first) and its PEM key, both from files.
std::optional<QSslConfiguration> tlsConfiguration(const QCommandLineParser &parser, QString &error)
{
    const bool cert = parser.isSet(QStringLiteral("tls-cert"));
    if (cert != parser.isSet(QStringLiteral("tls-key"))) {
        error = QStringLiteral("--tls-cert and --tls-key go together.");
        return std::nullopt;
    }
    // No error is set here: an empty result with an empty `error` means plain HTTP.
    if (!cert)
        return std::nullopt;
    // FixedString takes the path literally, so characters such as "*" or "[" in it don't act as a
    // pattern.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(parser.value(QStringLiteral("tls-cert")), QSsl::Pem,
                                                                   QSslCertificate::PatternSyntax::FixedString);
    QFile keyFile(parser.value(QStringLiteral("tls-key")));
    // A file that can't be opened and one that holds no RSA key in PEM both give a null key, so
    // one check covers them.
    const QSslKey key = keyFile.open(QIODevice::ReadOnly) ? QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem) : QSslKey();
    if (chain.isEmpty() || key.isNull()) {
        error = QStringLiteral("--tls-cert needs a PEM certificate and --tls-key its RSA key in PEM.");
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Clients aren't asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulator of the TARN service API, for tests and demos."));
    parser.addHelpOption();
    parser.addOptions({
        { QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."), QStringLiteral("port"),
          QStringLiteral("0") },
        { QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("address"),
          QStringLiteral("127.0.0.1") },
        { QStringLiteral("control"), QStringLiteral("Enable the control interface under /_control/.") },
        { QStringLiteral("cookie-only-login"),
          QStringLiteral("Answer sign-in with the session cookie only, without session_token.") },
        { QStringLiteral("seed-account"),
          QStringLiteral("Create this 16-digit account, with a balance and an active pass."),
          QStringLiteral("number") },
        { QStringLiteral("wg-interface"), QStringLiteral("WireGuard interface that serves every region."),
          QStringLiteral("name") },
        { QStringLiteral("wg-public-key"), QStringLiteral("Public key of that interface."), QStringLiteral("key") },
        { QStringLiteral("wg-endpoint"), QStringLiteral("Endpoint of that interface, host:port."),
          QStringLiteral("endpoint") },
        { QStringLiteral("wg-program"), QStringLiteral("The wg tool to run."), QStringLiteral("path"),
          QStringLiteral("wg") },
        { QStringLiteral("wg-dns"), QStringLiteral("DNS server handed out with that interface."),
          QStringLiteral("address") },
        { QStringLiteral("tls-cert"), QStringLiteral("Serve over TLS with this PEM certificate (chain, server first)."),
          QStringLiteral("path") },
        { QStringLiteral("tls-key"), QStringLiteral("The PEM RSA key of that certificate."), QStringLiteral("path") },
    });
    // Ends the program itself on --help or an unknown option.
    parser.process(app);

    Launch launch;
    bool portOk = false;
    // A failed conversion also yields 0, which would pass for "pick a free port"; portOk keeps
    // "70000" or "abc" from doing that.
    launch.port = parser.value(QStringLiteral("port")).toUShort(&portOk);
    if (!portOk)
        return fail(QStringLiteral("--port needs a number from 0 to 65535."));
    if (!launch.host.setAddress(parser.value(QStringLiteral("host"))))
        return fail(QStringLiteral("--host needs an IP address."));
    launch.control = parser.isSet(QStringLiteral("control"));
    launch.options.cookieOnlyLogin = parser.isSet(QStringLiteral("cookie-only-login"));
    // Shared by both parsers below, so it has to be checked after the first before the second
    // runs.
    QString error;
    launch.options.wireGuard = wireGuardServer(parser, error);
    if (!error.isEmpty())
        return fail(error);
    const std::optional<QSslConfiguration> tls = tlsConfiguration(parser, error);
    if (!error.isEmpty())
        return fail(error);

    // Stays null without a WireGuard server. With one, the same settings go to the peers and,
    // through the options, to the regions, so devices are registered on the interface that clients
    // are pointed at.
    std::unique_ptr<sim::PeerRegistry> peers;
    if (launch.options.wireGuard)
        peers = std::make_unique<sim::WireGuardPeers>(*launch.options.wireGuard);
    sim::Simulator simulator(launch.options, launch.control, std::move(peers));

    if (parser.isSet(QStringLiteral("seed-account"))) {
        // createAccount expects exactly 16 ASCII digits, so the input is brought to that form or
        // refused first.
        const auto digits = sim::account_number::normalised(parser.value(QStringLiteral("seed-account")));
        if (!digits)
            return fail(QStringLiteral("--seed-account needs a 16-digit number."));
        sim::Account &account = simulator.state().createAccount(*digits);
        // The amount is in millionths of a USDC: 25'000'000 is a balance of 25. The pass below
        // runs for 30 days.
        simulator.state().credit(account, 25'000'000);
        simulator.state().setPass(account, true, 30);
    }

    // Either kind is used through QTcpServer from here on. The simulator is the parent, so the
    // server is also freed when listening fails.
    QTcpServer *tcpServer = nullptr;
    if (tls) {
        auto *tlsServer = new QSslServer(&simulator);
        tlsServer->setSslConfiguration(*tls);
        tcpServer = tlsServer;
    } else {
        tcpServer = new QTcpServer(&simulator);
    }
    // Has to come before bind, which expects a server that is already listening.
    if (!tcpServer->listen(launch.host, launch.port))
        return fail(QStringLiteral("cannot listen on %1:%2 (%3).")
                        .arg(launch.host.toString())
                        .arg(launch.port)
                        .arg(tcpServer->errorString()));
    simulator.bind(tcpServer);

    // An IPv6 address needs brackets in a URL, or its colons would run into the port's.
    const QString host = launch.host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + launch.host.toString() + u']'
                                                                                 : launch.host.toString();
    // Printed once connections can be accepted, with the port really in use, as --port 0 leaves
    // the choice to the system. Qt::endl flushes, so a program reading this through a pipe gets it
    // at once.
    QTextStream(stdout) << "tarn-sim listening on " << (tls ? "https://" : "http://") << host << ':'
                        << tcpServer->serverPort() << Qt::endl;

    sim::ShutdownSignals shutdownSignals;
    // Quitting through the event loop lets exec return and main unwind, so the simulator and its
    // server are destroyed in the normal way.
    QObject::connect(&shutdownSignals, &sim::ShutdownSignals::received, &app, &QCoreApplication::quit);
    return app.exec();
}
