// tarnctl as a user runs it: the real binary in its own process, against the
// simulator over HTTP, with a private home and the test's Secret Service.
// Connecting is left to the end-to-end test, which has namespaces to do it in.
#include "CommandRun.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Run = testsupport::CommandRun;

namespace {

// The path follows the layout of the build tree, so moving the tool's target means changing it
// here. initTestCase checks that the result can be run.
QString tarnctlBinary()
{
    return QDir(testsupport::buildDirectory()).filePath(QStringLiteral("src/bin/tarnctl/tarnctl"));
}

// JSON output must be a single line. If there are more lines or none, or the line does not parse,
// the caller gets an empty object, and its comparisons with expected values fail instead of the
// helper.
QJsonObject jsonOf(const Run &run)
{
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() != 1)
        return {};
    return QJsonDocument::fromJson(lines.first().toUtf8()).object();
}

} // namespace

// Each call of tarnctl starts a new process, so whatever one command leaves for the next has to
// pass through the home directory, the Secret Service or the simulator. The tests check the exit
// code, the two output streams and often the simulator's log of requests. They share one simulator
// and one Secret Service, which is why init signs out and empties the log before each test.
class TarnctlSimTest : public QObject
{
    Q_OBJECT

private:
    // One simulator serves the whole run, so accounts made by one test still exist in the next.
    // Tests therefore make their own account and do not count on the service being empty.
    std::unique_ptr<SimulatorProcess> m_sim;
    // Replaced before each test and each data row; the old directory is removed with its object.
    // The session is not in it, so a new home alone does not sign the user out.
    std::unique_ptr<QTemporaryDir> m_home;

    // Runs the tool to its end and returns its exit code and output. The input goes to its
    // standard input, which is empty unless a test passes some.
    Run tarnctl(const QStringList &arguments, const QByteArray &input = {},
                const QList<QPair<QString, QString>> &extraEnvironment = {})
    {
        // Starts from the test's own environment because the tool needs the session bus address
        // from it to reach the Secret Service. The home and the service address are then replaced,
        // so that the user's own settings and the real service stay out of it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home->path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("TARN_API_BASE"), m_sim->baseUrl());
        // Applied last, so that a test can override the values set just above, such as the home or
        // the service address, as well as those inherited from the test's environment.
        for (const auto &[name, value] : extraEnvironment)
            environment.insert(name, value);
        return testsupport::runCommand(QStringList { tarnctlBinary() } + arguments,
                                       { .input = input, .environment = environment });
    }

    // Creates an account through the CLI and returns its number.
    QString createAccount()
    {
        // Returns the number in its grouped form, with dashes, and leaves the new account signed
        // in. On failure the result is an empty string, so callers check for that before they go
        // on.
        const Run run = tarnctl({ QStringLiteral("create-account") });
        // The number is on the second line of the output, after the notice. The multiline option
        // lets the anchors match at line ends; without it they would match at the ends of the
        // whole text and find nothing.
        static const QRegularExpression number(QStringLiteral("^Account number: (\\d{4}-\\d{4}-\\d{4}-\\d{4})$"),
                                               QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = number.match(run.out);
        return run.exitCode == 0 ? match.captured(1) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips the whole test program, because QTest runs no test function after a
        // skip in initTestCase.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session with a Secret Service: run through scripts/with-keyring.sh");
        // Checked once up front with the path as the message, so a tool that was not built shows
        // up as that and not as a failure in every test.
        QVERIFY2(QFileInfo(tarnctlBinary()).isExecutable(), qPrintable(tarnctlBinary()));
        m_sim = std::make_unique<SimulatorProcess>();
        QVERIFY(m_sim->isRunning());
    }

    // Every test starts signed out, in a home of its own.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The session lives in the Secret Service, which outlasts the home of the test before, so
        // it has to be ended by the tool itself. This also relies on logout succeeding when nobody
        // is signed in, as before the first test.
        QCOMPARE(tarnctl({ QStringLiteral("logout") }).exitCode, 0);
        // Comes last, so that nothing the logout may have sent counts as a request of the test.
        // The log checks below rely on an empty start.
        m_sim->clearRequestLog();
    }

    // Follows one account from creation to logout. The steps depend on one another: the balance
    // and pass need the number from the output, and the last status looks for the region chosen
    // halfway through.
    void accountLifecycle()
    {
        Run run = tarnctl({ QStringLiteral("status") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Account:      Signed out\n")), qPrintable(run.out));
        // Signed out, there is no account to ask about, so the overview must not be requested at
        // all, not merely left out of the output.
        QVERIFY(m_sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview")).isEmpty());

        run = tarnctl({ QStringLiteral("create-account") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("Account created. Save 16-digit number."));
        QVERIFY2(QRegularExpression(QStringLiteral("^Account number: \\d{4}-\\d{4}-\\d{4}-\\d{4}$"))
                     .match(lines.value(1))
                     .hasMatch(),
                 qPrintable(run.out));
        // The grouped number is 19 characters long, four groups of four digits and three dashes,
        // so this cuts it from the end of the line. Without the dashes 16 digits remain, the form
        // in which the simulator is told which account to change.
        const QString digits = lines.value(1).right(19).remove(QLatin1Char('-'));
        QCOMPARE(m_sim->requestsTo(QStringLiteral("POST"), QStringLiteral("/api/auth/anonymous")).size(), 1);

        // The session is in the keychain now: a new process is signed in.
        m_sim->creditBalance(digits, 12.5);
        m_sim->setPass(digits, true, 30);
        run = tarnctl({ QStringLiteral("status") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Account:      Signed in (account number ")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("Balance:      $12.50\n")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("Pass:         Active, 30 days left")), qPrintable(run.out));
        // The tunnel comes first when lockdown has nothing to say. A line about blocked traffic
        // would stand above it.
        QVERIFY2(run.out.startsWith(QStringLiteral("Tunnel:       Disconnected\n")), qPrintable(run.out));

        run = tarnctl({ QStringLiteral("regions") });
        QCOMPARE(run.exitCode, 0);
        // Seven line feeds are the header and the simulator's six regions, the same six that
        // usageErrors expects by name.
        QCOMPARE(run.out.count(QLatin1Char('\n')), 7);
        // Nothing has been chosen in this new home, so the star shows the default region. The line
        // feed in the pattern ties the star to the start of a row.
        QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\n\\*  sg "))), qPrintable(run.out));

        m_sim->clearRequestLog();
        run = tarnctl({ QStringLiteral("select"), QStringLiteral("jp") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Region: Tokyo (jp)\n"));
        // Choosing a region while disconnected registers nothing.
        QVERIFY(m_sim->requestsTo(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices")).isEmpty());
        // The choice was made by a process that has since ended; finding the star on the new row
        // shows that it was stored.
        run = tarnctl({ QStringLiteral("regions") });
        QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\n\\*  jp "))), qPrintable(run.out));

        run = tarnctl({ QStringLiteral("exports") });
        QCOMPARE(run.exitCode, 0);
        const QStringList exports = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly two lines, each a complete export statement, so that a shell can evaluate the
        // output as it stands. A notice on standard output would break that use.
        QCOMPARE(exports.size(), 2);
        QVERIFY(exports.at(0).startsWith(QStringLiteral("export OPENAI_BASE_URL=")));
        QVERIFY(exports.at(1).startsWith(QStringLiteral("export ANTHROPIC_BASE_URL=")));

        run = tarnctl({ QStringLiteral("logout") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Signed out.\n"));
        run = tarnctl({ QStringLiteral("status") });
        QVERIFY2(run.out.contains(QStringLiteral("Account:      Signed out\n")), qPrintable(run.out));
        // The chosen region outlives the session: it is a preference.
        QVERIFY2(run.out.contains(QStringLiteral("Region:       Tokyo (jp)\n")), qPrintable(run.out));
    }

    // The first three rows are refused by the parser and carry the "tarnctl:" prefix. An unknown
    // region passes the parser and is refused after the region list is known, hence the other
    // wording with the valid ids in it.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no command") << QStringList {} << "tarnctl: No command given.\n";
        QTest::newRow("unknown") << QStringList { "stauts" } << "tarnctl: Unknown command \"stauts\".\n";
        QTest::newRow("bad value") << QStringList { "kill-switch", "maybe" }
                                   << "tarnctl: Usage: tarnctl kill-switch [on|off]\n";
        QTest::newRow("unknown region") << QStringList { "select", "mars" }
                                        << "Unknown region \"mars\". Regions: sg, jp, de, nl, us-east, us-west.\n";
        QTest::newRow("unknown region on connect")
            << QStringList { "connect", "mars" }
            << "Unknown region \"mars\". Regions: sg, jp, de, nl, us-east, us-west.\n";
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run run = tarnctl(arguments);
        // Exit code 2 stands for wrong usage, 1 for a command that was understood but failed.
        // These rows run signed out, so "connect mars" shows that the region is checked before the
        // sign-in: plain "connect" gives 1 here, as signedOutCommands expects.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(error), qPrintable(run.err));
        // The hint closes the message in both kinds of error, so a row gives only the beginning
        // and what stands between the two is left open.
        QVERIFY(run.err.endsWith(QStringLiteral("Run \"tarnctl --help\" for the commands.\n")));
        QVERIFY(m_sim->requestsTo(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices")).isEmpty());
    }

    // Neither starts the model: they work with no session bus, no keychain
    // and a service address that a started client would refuse.
    void helpAndVersionNeedNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::newRow("--version") << QStringList { "--version" } << "^tarnctl \\d+\\.\\d+\\.\\d+\n$";
        // The option takes effect behind a complete, valid command too; the version is printed and
        // no connection is tried.
        QTest::newRow("-V after a command")
            << QStringList { "connect", "sg", "-V" } << "^tarnctl \\d+\\.\\d+\\.\\d+\n$";
        QTest::newRow("--help") << QStringList { "--help" } << "^Usage: tarnctl \\[--json\\] <command>";
    }
    void helpAndVersionNeedNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        // Takes away what a normal run relies on: the bus address leads nowhere, the home does not
        // exist, and the service address is one that plainHttpElsewhereIsRefused expects to be
        // turned down. These values replace the ones the helper sets.
        const Run run = tarnctl(
            arguments, {},
            { { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tarn-test-bus") },
              { QStringLiteral("HOME"), m_home->filePath(QStringLiteral("missing")) },
              { QStringLiteral("TARN_API_BASE"), QStringLiteral("http://10.99.0.1:8080") } });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(QRegularExpression(output).match(run.out).hasMatch(), qPrintable(run.out));
        QCOMPARE(run.err, QString());
        QVERIFY(m_sim->requestLog().isEmpty());
    }

    // A command line tool starts without the GUI stack: none of it is loaded.
    void loadsNoGuiLibrary()
    {
        QProcess ldd;
        // ldd lists the libraries that the others pull in as well as those the tool links itself,
        // so a GUI library that comes in through another one is found too.
        ldd.start(QStringLiteral("ldd"), { tarnctlBinary() });
        QVERIFY(ldd.waitForFinished(30'000));
        QCOMPARE(ldd.exitCode(), 0);
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        // Shows that the listing is usable: if Qt's core library did not appear in it, the absence
        // of the GUI libraries below would mean nothing.
        QVERIFY2(libraries.contains(QStringLiteral("libQt6Core.so")), qPrintable(libraries));
        static const QRegularExpression gui(QStringLiteral("libQt6(Gui|Widgets|Qml|Quick|Svg)\\b"));
        QVERIFY2(!gui.match(libraries).hasMatch(), qPrintable(libraries));
    }

    // Signed in, each command asks the service only what it needs before it
    // acts: the start-up's region list and overview only where it shows them
    // or checks against them.
    void requestsEachCommandMakes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("registrationRefused");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("requests");
        const QStringList startUp { "GET /api/vpn/regions", "GET /api/vpn/overview" };
        QTest::newRow("logout") << QStringList { "logout" } << false << 0 << QStringList {};
        QTest::newRow("disconnect") << QStringList { "disconnect" } << false << 0 << QStringList {};
        QTest::newRow("kill-switch") << QStringList { "kill-switch", "on" } << false << 0 << QStringList {};
        QTest::newRow("exports") << QStringList { "exports" } << false << 0 << QStringList {};
        // Registration first; its reply carries the region. The service
        // refuses it here, so no tunnel is ever started.
        QTest::newRow("connect sg") << QStringList { "connect", "sg" } << true << 1
                                    << QStringList { "POST /api/vpn/devices" };
        QTest::newRow("connect, selected region")
            << QStringList { "connect" } << true << 1 << QStringList { "POST /api/vpn/devices" };
        // A region the app does not know is checked against the service's list.
        QTest::newRow("connect mars") << QStringList { "connect", "mars" } << false << 2 << startUp;
        QTest::newRow("status") << QStringList { "status" } << false << 0 << startUp;
    }
    void requestsEachCommandMakes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, registrationRefused);
        QFETCH(int, exitCode);
        QFETCH(QStringList, requests);
        // Applies to the connect rows that reach registration; the others run without the tool.
        if (registrationRefused && !QFileInfo(QStringLiteral("/usr/bin/wg-quick")).isExecutable())
            QSKIP("needs wg-quick (wireguard-tools) installed: without it connect stops before registering");
        QVERIFY(!createAccount().isEmpty());
        // Queued before the command starts, as the reply has to be waiting when its process asks.
        // The log is cleared afterwards, since creating the account has made requests of its own;
        // the queued reply must survive that.
        if (registrationRefused)
            m_sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices"), 503,
                              R"({"error":"maintenance","detail":"Registration is paused."})");
        m_sim->clearRequestLog();

        const Run run = tarnctl(arguments);
        // Not a plain comparison, because the text of both streams is the more useful thing to see
        // when the exit code is wrong.
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        QStringList made;
        for (const QJsonValue &request : m_sim->requestLog()) {
            const QJsonObject object = request.toObject();
            made.append(object.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                        + object.value(QStringLiteral("path")).toString());
        }
        // Compares the lists in order, so a request that is repeated, extra or made too early
        // fails just as a missing one does.
        QCOMPARE(made, requests);
        // The reply holds a code in "error" and a sentence in "detail"; the sentence is what the
        // user sees, on standard error and without a prefix.
        if (registrationRefused)
            QCOMPARE(run.err, QStringLiteral("Registration is paused.\n"));
    }

    // Signed out, every command that needs the account fails with a reason
    // on standard error and sends nothing that needs a session.
    void signedOutCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString notSignedIn
            = QStringLiteral("Not signed in. Run \"tarnctl login\" or \"tarnctl create-account\".\n");
        QTest::newRow("connect") << QStringList { "connect" } << "Sign in before connecting.\n";
        QTest::newRow("devices") << QStringList { "devices" } << notSignedIn;
        QTest::newRow("balance") << QStringList { "balance" } << notSignedIn;
        QTest::newRow("deposit") << QStringList { "deposit" } << notSignedIn;
        QTest::newRow("revoke") << QStringList { "revoke", "dev_x" } << notSignedIn;
    }
    void signedOutCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run run = tarnctl(arguments);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, error);
        QCOMPARE(run.out, QString());
        // The region list is the one request allowed, as it needs no session. A command that sends
        // nothing passes as well, since the loop then has nothing to check.
        for (const QJsonValue &request : m_sim->requestLog())
            QCOMPARE(request.toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/api/vpn/regions"));
    }

    void signsInWithNumberFromStandardInput()
    {
        // Grouped as the service shows it; typed here without the dashes.
        const QString grouped = m_sim->createAccount().value(QStringLiteral("account_number")).toString();
        // remove changes the string in place, so it works on a copy: the grouped form is needed
        // again for the check of the request body.
        const QString number = QString(grouped).remove(u'-');
        QCOMPARE(number.size(), 16);

        // One digit short, with the line feed that a typed line ends in. The length is checked
        // before anything is sent, which the empty list of login requests confirms.
        Run run = tarnctl({ QStringLiteral("login") }, number.left(15).toUtf8() + "\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Enter all 16 digits.\n"));
        QCOMPARE(run.out, QString());
        QVERIFY(m_sim->requestsTo(QStringLiteral("POST"), QStringLiteral("/api/auth/token-login")).isEmpty());

        run = tarnctl({ QStringLiteral("login") }, number.toUtf8() + "\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Signed in.\n"));
        QCOMPARE(run.err, QString());
        const QJsonArray logins = m_sim->requestsTo(QStringLiteral("POST"), QStringLiteral("/api/auth/token-login"));
        QCOMPARE(logins.size(), 1);
        // Sent grouped, as the panel sends it.
        QVERIFY2(logins.first().toObject().value(QStringLiteral("body")).toString().contains(grouped),
                 qPrintable(logins.first().toObject().value(QStringLiteral("body")).toString()));

        // A number the service does not know: its words, on standard error.
        run = tarnctl({ QStringLiteral("login"), QStringLiteral("0000 0000 0000 0001") });
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.isEmpty());
        QCOMPARE(run.out, QString());
    }

    void balanceAndDeposit()
    {
        const QString number = createAccount();
        QVERIFY(!number.isEmpty());
        // The simulator identifies the account by its bare digits, so the dashes are taken out
        // before the credit is made.
        m_sim->creditBalance(number.split(u'-').join(QString()), 3.5);

        Run run = tarnctl({ QStringLiteral("balance") });
        QCOMPARE(run.exitCode, 0);
        // The same amount in both units: 3.5 dollars times 1,000,000 is 3500000 micro-USDC.
        QCOMPARE(run.out, QStringLiteral("Balance:  $3.50 (3500000 micro-USDC)\nPass:     None\n"));

        // The JSON form comes first to get the address as a plain value. The text form below must
        // then print the same one, so a second request for a deposit address may not yield a new
        // one.
        run = tarnctl({ QStringLiteral("--json"), QStringLiteral("deposit") });
        QCOMPARE(run.exitCode, 0);
        const QJsonObject deposit = jsonOf(run);
        const QString address = deposit.value(QStringLiteral("address")).toString();
        QVERIFY2(address.startsWith(QStringLiteral("0x")), qPrintable(run.out));
        QVERIFY(!deposit.value(QStringLiteral("chains")).toArray().isEmpty());
        QCOMPARE(deposit.value(QStringLiteral("command")).toString(), QStringLiteral("deposit"));

        run = tarnctl({ QStringLiteral("deposit") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Address:   %1\nNetworks:  ").arg(address)), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("\nMinimum:   $")));
        // A lower half block occurs in the QR drawing and not in the lines of text above it, so
        // finding one shows that the code was drawn.
        QVERIFY(run.out.contains(QChar(0x2584)));
    }

    void sessionExpiryIsReported()
    {
        const QString number = createAccount();
        QVERIFY(!number.isEmpty());
        // The sessions end at the service alone. The tool still holds its own and finds out when
        // its first request is turned down.
        m_sim->expireSessions(number.split(u'-').join(QString()));

        Run run = tarnctl({ QStringLiteral("status") });
        // The run fails and says why on standard error, yet the status is still printed, already
        // as signed out. A script can tell this from an ordinary signed-out status by the exit
        // code, which is 0 in the second run.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QStringLiteral("Session expired. Sign in again.\n"));
        QVERIFY2(run.out.contains(QStringLiteral("Account:      Signed out\n")), qPrintable(run.out));
        // The stored session was cleared: the next run starts signed out, quietly.
        run = tarnctl({ QStringLiteral("status") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
    }

    // Service text that would drive the terminal (set its clipboard, erase
    // printed lines, reorder what follows, print a line of its own) is
    // printed without its controls; --json keeps it exact, escaped by JSON itself.
    void serviceTextReachesTheTerminalInert_data()
    {
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<QString>("shown");
        // A control sequence is shown as a replacement character and not dropped without a trace.
        // The text is looked for inside the output, so it settles what stands right after the
        // name, not what may follow.
        const QString replaced = QStringLiteral("Singapore\ufffd");
        QTest::newRow("OSC 52 clipboard write") << QStringLiteral("Singapore\x1b]52;c;cm0gLXJmIH4=\x07") << replaced;
        QTest::newRow("CSI erase line, cursor up") << QStringLiteral("Singapore\x1b[2K\x1b[1A") << replaced;
        QTest::newRow("C1 CSI and DEL") << QStringLiteral("Singapore\u009b2K\x7f") << replaced;
        QTest::newRow("bidi override") << QStringLiteral("Singapore\u202egnp.exe\u2066") << replaced;
        // Line breaks are treated differently from the other controls: they become spaces and the
        // words after them stay readable, but the forged "Kill switch" no longer starts a line of
        // its own.
        QTest::newRow("line feed forging a line")
            << QStringLiteral("Singapore\nKill switch:  Off") << QStringLiteral("Singapore Kill switch:  Off");
        // The carriage return gives one space. The line separator gives another next to the space
        // that was already there, hence two before "Off".
        QTest::newRow("carriage return and line separator")
            << QStringLiteral("Singapore\rKill switch:\u2028 Off") << QStringLiteral("Singapore Kill switch:  Off");
    }

    void serviceTextReachesTheTerminalInert()
    {
        QFETCH(QString, hostile);
        QFETCH(QString, shown);
        // The hostile text is used for both the name and the city, so both columns of the table
        // are covered. The other fields are ordinary values, so that the region is accepted and
        // gets printed.
        const QJsonObject region { { QStringLiteral("id"), QStringLiteral("sg") },
                                   { QStringLiteral("name"), hostile },
                                   { QStringLiteral("country_code"), QStringLiteral("sg") },
                                   { QStringLiteral("city"), hostile },
                                   { QStringLiteral("endpoint_host"), QStringLiteral("sg.vpn.test") },
                                   { QStringLiteral("endpoint_port"), 51820 },
                                   { QStringLiteral("public_key"),
                                     QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=") },
                                   { QStringLiteral("dns_servers"), QStringLiteral("10.64.0.1") },
                                   { QStringLiteral("status"), QStringLiteral("online") },
                                   { QStringLiteral("latency_hint_ms"), 20 },
                                   { QStringLiteral("sort_order"), 1 } };
        const QByteArray regions = QJsonDocument(QJsonObject { { QStringLiteral("ok"), true },
                                                               { QStringLiteral("regions"), QJsonArray { region } } })
                                       .toJson(QJsonDocument::Compact);
        const QByteArray error = QJsonDocument(QJsonObject { { QStringLiteral("error"), hostile } }).toJson();

        // Both replies are queued before the process starts. The login number below has the full
        // 16 digits, so it passes the tool's own check and reaches the service, whose refusal
        // brings the hostile text back as the error.
        m_sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, regions);
        m_sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/auth/token-login"), 400, error);
        const Run run = tarnctl({ QStringLiteral("login"), QStringLiteral("1111-2222-3333-4444") });
        QCOMPARE(run.exitCode, 1);
        m_sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, regions);
        const Run listed = tarnctl({ QStringLiteral("regions") });
        QCOMPARE(listed.exitCode, 0);

        // Covers the control characters, the marks that change the direction of text, and the
        // Unicode line and paragraph separators. Tab and line feed are left out of the first range
        // because the line feed ends each line of proper output; the counts below make sure there
        // are no extra ones.
        static const QRegularExpression unprintable(
            QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f-\\x9f\\x{061c}\\x{200e}\\x{200f}\\x{202a}-\\x{202e}\\x{2028}"
                           "\\x{2029}\\x{2066}-\\x{2069}]"));
        for (const QString &printed : { run.err, listed.out }) {
            // On failure the text is printed percent-encoded, so that the controls which got
            // through do not act on the terminal showing the test log. Spaces and line feeds are
            // kept to leave it readable.
            QVERIFY2(!unprintable.match(printed).hasMatch(), qPrintable(printed.toUtf8().toPercentEncoding(" \n")));
            QVERIFY2(printed.contains(shown), qPrintable(printed));
        }
        // The error is one line; the table is its header and the one region.
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QCOMPARE(listed.out.count(QLatin1Char('\n')), 2);

        m_sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, regions);
        // JSON must give back the exact text, controls included, because a program reads it and
        // not a terminal. jsonOf accepts a single line, so a line feed that was not escaped would
        // fail here too.
        const QJsonObject json = jsonOf(tarnctl({ QStringLiteral("--json"), QStringLiteral("regions") }));
        QCOMPARE(
            json.value(QStringLiteral("regions")).toArray().first().toObject().value(QStringLiteral("city")).toString(),
            hostile);
    }

    // The panel hides these while signed in; the command line refuses them,
    // so a session (maybe the only way back into an account) is never
    // replaced without a word.
    void secondSignInIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        QTest::newRow("create-account") << QStringList { QStringLiteral("create-account") } << "/api/auth/anonymous";
        QTest::newRow("login") << QStringList { QStringLiteral("login"), QStringLiteral("1111-2222-3333-4444") }
                               << "/api/auth/token-login";
    }

    void secondSignInIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        const QString number = createAccount();
        QVERIFY(!number.isEmpty());
        // Creating the account has sent the very request that the create-account row must not
        // find, so the log is emptied before the command under test.
        m_sim->clearRequestLog();

        const Run run = tarnctl(arguments);
        QCOMPARE(run.exitCode, 1);
        // The message names the account by its last four digits, so a number ending in 3456
        // appears as an ellipsis and 3456. That is enough to recognise it without printing the
        // whole number.
        QCOMPARE(run.err,
                 QStringLiteral("Signed in as \u2026%1. Run \"tarnctl logout\" first.\n").arg(number.right(4)));
        QVERIFY(m_sim->requestsTo(QStringLiteral("POST"), path).isEmpty());
        // Asked in a new process, so the answer comes from the stored session: it must still
        // belong to the first account after the refusal.
        const QJsonObject status = jsonOf(tarnctl({ QStringLiteral("--json"), QStringLiteral("status") }));
        QCOMPARE(status.value(QStringLiteral("tokenHint")).toString(), QStringLiteral("\u2026") + number.right(4));
    }

    // Without a keychain the account still exists at the service, and its
    // number is the only way back in: it is printed, with why it was not kept.
    void accountNotSavedIsStillShown()
    {
        const Run run = tarnctl(
            { QStringLiteral("create-account") }, {},
            { { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tarn-test-bus") } });
        // The command fails although the account exists, because a later run will not be signed
        // in. The number goes to standard output and the reason to standard error, so a caller who
        // keeps one stream still gets the number.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Account number: \\d{4}-\\d{4}-\\d{4}-\\d{4}$"),
                                    QRegularExpression::MultilineOption)
                     .match(run.out)
                     .hasMatch(),
                 qPrintable(run.out));
        QVERIFY2(run.err.startsWith(QStringLiteral("Account created, but it was not saved on this computer")),
                 qPrintable(run.err));
    }

    // The session never travels in the clear to an address the user did not allow.
    void plainHttpElsewhereIsRefused()
    {
        // A plain status is enough for the refusal, as the address is checked when the client
        // starts. The exit code is 1, not 2: the fault lies in the environment and not in the
        // command line.
        const Run run = tarnctl({ QStringLiteral("status") }, {},
                                { { QStringLiteral("TARN_API_BASE"), QStringLiteral("http://10.99.0.1:8080") } });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(QStringLiteral("tarnctl: The service address http://10.99.0.1:8080 is refused")),
                 qPrintable(run.err));
    }

    void jsonOutput()
    {
        Run run = tarnctl({ QStringLiteral("--json"), QStringLiteral("create-account") });
        QCOMPARE(run.exitCode, 0);
        QJsonObject object = jsonOf(run);
        QCOMPARE(object.value(QStringLiteral("command")).toString(), QStringLiteral("create-account"));
        QCOMPARE(object.value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(object.value(QStringLiteral("notice")).toString(),
                 QStringLiteral("Account created. Save 16-digit number."));
        // The key has to be present and null when the command succeeds. A missing key would be
        // undefined, for which isNull is false.
        QVERIFY(object.value(QStringLiteral("error")).isNull());
        // 16 digits and three dashes: the JSON carries the number grouped, as the text output
        // does.
        QCOMPARE(object.value(QStringLiteral("accountNumber")).toString().size(), 19);

        run = tarnctl({ QStringLiteral("status"), QStringLiteral("--json") });
        object = jsonOf(run);
        QCOMPARE(object.value(QStringLiteral("signedIn")).toBool(), true);
        QCOMPARE(object.value(QStringLiteral("tunnel")).toObject().value(QStringLiteral("state")).toString(),
                 QStringLiteral("disconnected"));

        run = tarnctl({ QStringLiteral("--json"), QStringLiteral("revoke"), QStringLiteral("dev_missing") });
        // With JSON asked for, a failure is reported twice: in the document on standard output,
        // through "ok" and "error", and by the exit code. A script may rely on either.
        QCOMPARE(run.exitCode, 1);
        object = jsonOf(run);
        QCOMPARE(object.value(QStringLiteral("ok")).toBool(), false);
        QCOMPARE(object.value(QStringLiteral("error")).toString(),
                 QStringLiteral("No device with id \"dev_missing\". Run \"tarnctl devices\" for the list."));
    }

    // Each step is a separate process, so a value set in one and read in the next must have been
    // stored. The first read also fixes the default in a new home, which is off.
    void killSwitchIsRemembered()
    {
        Run run = tarnctl({ QStringLiteral("kill-switch") });
        QCOMPARE(run.out, QStringLiteral("Kill switch: off\n"));
        run = tarnctl({ QStringLiteral("kill-switch"), QStringLiteral("on") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Kill switch: on\n"));
        run = tarnctl({ QStringLiteral("--json"), QStringLiteral("kill-switch") });
        // A missing key would read as false, so checking while the switch is on shows that the key
        // is there and follows the setting.
        QCOMPARE(jsonOf(run).value(QStringLiteral("killSwitch")).toBool(), true);
        run = tarnctl({ QStringLiteral("status") });
        QVERIFY2(run.out.contains(QStringLiteral("Kill switch:  On\n")), qPrintable(run.out));
        run = tarnctl({ QStringLiteral("kill-switch"), QStringLiteral("off") });
        QCOMPARE(run.out, QStringLiteral("Kill switch: off\n"));
    }
};

// A console application object is enough, as the tool and the simulator are separate processes and
// the test draws nothing.
QTEST_GUILESS_MAIN(TarnctlSimTest)
#include "tst_tarnctl_sim.moc"
