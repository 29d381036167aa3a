// tarnctl's parts that need no service: the command line, the texts it
// prints, and the QR code it draws in the terminal.
#include "CheckFormat.h"
#include "CtlCommandLine.h"
#include "CtlFormat.h"
#include "LiveTunnelReader.h"
#include "RegionFixture.h"
#include "TerminalQr.h"

#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ctl;
using testsupport::region;

// Test data columns are stored and fetched by type through Qt's meta-type system, so both types
// are registered here for the addColumn and QFETCH calls below. The macro has to stand outside any
// namespace and ahead of the first use.
Q_DECLARE_METATYPE(ctl::Command)
Q_DECLARE_METATYPE(ctl::Invocation::Kind)

namespace {

// Reads the half-block drawing back into one pixel per module, light = white.
QImage modulesOf(const QString &drawing)
{
    // The drawing ends its rows with line feeds. Skipping empty parts drops the piece after the
    // last one, which would otherwise count as a row and make the image two pixels too tall. The
    // drawing must hold at least one row, since the width is taken from the first.
    const QStringList rows = drawing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One character is one module wide and two modules high: 33 characters by 17 rows give an
    // image of 33 by 34 pixels. The width comes from the first row alone, so the rows must be
    // equally long; terminalQrScans checks that before it calls this.
    QImage image(int(rows.first().size()), int(rows.size() * 2), QImage::Format_Grayscale8);
    image.fill(Qt::black);
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows.at(row).size(); ++column) {
            const QChar c = rows.at(row).at(column);
            // The full block lights both halves of a cell, the upper half block only the top and
            // the lower half block only the bottom; a space leaves both dark. A lower half block
            // in row 3 thus gives a black pixel at y = 6 and a white one at y = 7.
            const bool top = c == QChar(0x2588) || c == QChar(0x2580);
            const bool bottom = c == QChar(0x2588) || c == QChar(0x2584);
            image.setPixel(column, row * 2, top ? 0xffffffff : 0xff000000);
            image.setPixel(column, row * 2 + 1, bottom ? 0xffffffff : 0xff000000);
        }
    }
    return image;
}

} // namespace

// Calls the parser, the formatters, the config reader and the QR drawing directly, with values
// built in the test, and compares whole texts wherever the layout matters. A slot whose name ends
// in _data fills the table for the slot of the same name, which then runs once per row. Nothing is
// shared between tests, so they can be run singly and in any order.
class TarnctlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The values of a row are matched to the columns by position and type, so a new column has to
    // be added to every row in the same place. In the argument column a null QString() means that
    // no argument was given, which parsesCommands tells apart from an empty one.
    void parsesCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<ctl::Invocation::Kind>("kind");
        QTest::addColumn<ctl::Command>("command");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("json");

        using K = Invocation::Kind;
        QTest::newRow("status") << QStringList { "status" } << K::Run << Command::Status << QString() << false;
        QTest::newRow("json before") << QStringList { "--json", "status" } << K::Run << Command::Status << QString()
                                     << true;
        QTest::newRow("json after") << QStringList { "devices", "--json" } << K::Run << Command::Devices << QString()
                                    << true;
        // The number is one argument with spaces inside, as a quoted shell word arrives. The
        // parser hands it on as typed; grouping and checking the digits is not its work.
        QTest::newRow("login with number") << QStringList { "login", "1234 5678 9012 3456" } << K::Run << Command::Login
                                           << QString("1234 5678 9012 3456") << false;
        QTest::newRow("login from stdin") << QStringList { "login" } << K::Run << Command::Login << QString() << false;
        // A lone dash is an argument, not an unknown option, and reaches the command as "-". It
        // stays distinct from the row above, where the argument is absent.
        QTest::newRow("login dash") << QStringList { "login", "-" } << K::Run << Command::Login << QString("-")
                                    << false;
        QTest::newRow("connect bare") << QStringList { "connect" } << K::Run << Command::Connect << QString() << false;
        QTest::newRow("connect region") << QStringList { "connect", "sg" } << K::Run << Command::Connect
                                        << QString("sg") << false;
        QTest::newRow("select") << QStringList { "select", "us-east" } << K::Run << Command::Select
                                << QString("us-east") << false;
        QTest::newRow("revoke") << QStringList { "revoke", "dev_1" } << K::Run << Command::Revoke << QString("dev_1")
                                << false;
        // A double dash ends the options. Without it an id that starts with a dash would be read
        // as an option, so this is how such a device can be named; the dashes themselves are not
        // passed on as the argument.
        QTest::newRow("option ends") << QStringList { "revoke", "--", "-odd-id" } << K::Run << Command::Revoke
                                     << QString("-odd-id") << false;
        QTest::newRow("kill switch show")
            << QStringList { "kill-switch" } << K::Run << Command::KillSwitch << QString() << false;
        QTest::newRow("kill switch on") << QStringList { "kill-switch", "on" } << K::Run << Command::KillSwitch
                                        << QString("on") << false;
        QTest::newRow("create-account") << QStringList { "create-account" } << K::Run << Command::CreateAccount
                                        << QString() << false;
        // Help is chosen even though a valid command stands before it. In this row and the two
        // after it the command, argument and json cells are fillers: parsesCommands returns before
        // it compares them.
        QTest::newRow("help wins") << QStringList { "connect", "--help" } << K::Help << Command::Status << QString()
                                   << false;
        QTest::newRow("short help") << QStringList { "-h" } << K::Help << Command::Status << QString() << false;
        QTest::newRow("version") << QStringList { "--version" } << K::Version << Command::Status << QString() << false;
    }
    void parsesCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(ctl::Invocation::Kind, kind);
        QFETCH(ctl::Command, command);
        QFETCH(QString, argument);
        QFETCH(bool, json);

        // A result holds either an invocation or a usage error. The invocation is checked first
        // because the comparisons below reach into the optional, and a refused row then fails with
        // the parser's own message.
        const ParseResult result = parseArguments(arguments);
        QVERIFY2(result.invocation, qPrintable(result.usageError));
        QCOMPARE(result.invocation->kind, kind);
        // Help and version carry no command to run, so the remaining fields have no expected value
        // for them.
        if (kind != Invocation::Kind::Run)
            return;
        QCOMPARE(result.invocation->command, command);
        // A missing argument becomes a null string here, and QString compares null and empty as
        // equal. This line alone would accept an empty argument where none was given; the
        // has_value comparison after it tells the two apart.
        QCOMPARE(result.invocation->argument.value_or(QString()), argument);
        QCOMPARE(result.invocation->argument.has_value(), !argument.isNull());
        QCOMPARE(result.invocation->json, json);
    }

    // The expected texts are complete messages, so a change of wording or of a command's argument
    // syntax has to be made here too. In the usage lines angle brackets mark a value to fill in
    // and square brackets an optional part.
    void refusesBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");

        QTest::newRow("nothing") << QStringList {} << "No command given.";
        QTest::newRow("unknown command") << QStringList { "conect" } << "Unknown command \"conect\".";
        QTest::newRow("unknown option") << QStringList { "status", "--verbose" } << "Unknown option \"--verbose\".";
        QTest::newRow("extra argument") << QStringList { "status", "now" } << "Usage: tarnctl status";
        QTest::newRow("select needs id") << QStringList { "select" } << "Usage: tarnctl select <region-id>";
        // An id of nothing but blanks counts as missing and gets the same usage line as no id at
        // all, so it is stopped by the parser instead of being looked up as a region.
        QTest::newRow("select blank id") << QStringList { "select", " " } << "Usage: tarnctl select <region-id>";
        QTest::newRow("revoke needs id") << QStringList { "revoke" } << "Usage: tarnctl revoke <device-id>";
        QTest::newRow("connect two regions")
            << QStringList { "connect", "sg", "jp" } << "Usage: tarnctl connect [<region-id>]";
        QTest::newRow("kill switch value")
            << QStringList { "kill-switch", "yes" } << "Usage: tarnctl kill-switch [on|off]";
        // The words a switch accepts depend on the command: "on" is valid for kill-switch but not
        // for lan, which takes allow or block.
        QTest::newRow("lan value") << QStringList { "lan", "on" } << "Usage: tarnctl lan [allow|block]";
        QTest::newRow("login two numbers") << QStringList { "login", "1", "2" } << "Usage: tarnctl login [<number>]";
    }
    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParseResult result = parseArguments(arguments);
        // Refusal is tested from both sides: there must be no invocation that a caller could run
        // by mistake, and the error must match to the letter.
        QVERIFY(!result.invocation);
        QCOMPARE(result.usageError, error);
    }

    void helpListsEveryCommand()
    {
        const QString help = helpText();
        // The list is written out by hand and its size compared with the command table, so adding
        // a command fails this test until its name is entered here as well. The order of the names
        // has no effect.
        const QStringList names
            = { "status",         "login",         "create-account", "logout",   "regions", "select",  "connect",
                "disconnect",     "devices",       "revoke",         "balance",  "deposit", "exports", "kill-switch",
                "auto-reconnect", "notifications", "auto-connect",   "lockdown", "lan",     "watch",   "check" };
        QCOMPARE(commandTable().size(), names.size());
        for (const QString &name : names) {
            const CommandInfo &info = *std::find_if(commandTable().begin(), commandTable().end(),
                                                    [&](const CommandInfo &s) { return s.name == name; });
            // A command's help entry starts with its name, followed by a space and its argument
            // syntax if it has one. Taking the syntax from the table keeps this check in step with
            // it.
            const QString head = info.argumentSyntax.isEmpty() ? name : name + QLatin1Char(' ') + info.argumentSyntax;
            // The line feed and two spaces in front tie the match to the start of an entry, and
            // the space behind ends it. A plain search for "connect" would also succeed inside
            // "disconnect" or "auto-connect" and so prove nothing about its own entry.
            QVERIFY2(help.contains(QStringLiteral("\n  ") + head + QLatin1Char(' ')), qPrintable(name));
        }
        for (const char *option : { "--json", "--help", "--version" })
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // Help has to fit a terminal 80 columns wide without wrapping, which would break up its
        // columns. The limit holds for each line, so a longer description must be wrapped in the
        // text itself.
        for (const QString &line : help.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 80, qPrintable(line));
    }

    void formatsMoneyAndPass_data()
    {
        QTest::addColumn<double>("usd");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "$0.00";
        QTest::newRow("cents") << 12.5 << "$12.50";
        // In cents this is 0.5001, just over the half, so it rounds up to one cent. The small
        // excess keeps the result clear of how binary floating point stores an exact half cent.
        QTest::newRow("rounding") << 0.005001 << "$0.01";
        // Large amounts get no thousands separators, and the third decimal is rounded away: .891
        // becomes .89.
        QTest::newRow("large") << 1234567.891 << "$1234567.89";
    }
    void formatsMoneyAndPass()
    {
        QFETCH(double, usd);
        QFETCH(QString, text);
        QCOMPARE(formatUsd(usd), text);
    }

    // The cases are told apart in this order: no pass at all, a pass that is not active, an active
    // one. Only the active text names the days and the plan, and one day takes the singular.
    void describesPass_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("active");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << false << false << qint64(0) << "None";
        QTest::newRow("inactive") << true << false << qint64(0) << "Inactive";
        QTest::newRow("one day") << true << true << qint64(1) << "Active, 1 day left (vpn-30d)";
        QTest::newRow("days") << true << true << qint64(30) << "Active, 30 days left (vpn-30d)";
    }
    void describesPass()
    {
        QFETCH(bool, present);
        QFETCH(bool, active);
        QFETCH(qint64, days);
        QFETCH(QString, text);
        // Left empty, the optional means that there is no pass, which prints "None". A present
        // pass with its active flag off is another case and prints "Inactive", so the row's
        // present flag decides whether the object is made at all.
        std::optional<VpnPassInfo> pass;
        if (present) {
            pass = VpnPassInfo {};
            pass->planId = QStringLiteral("vpn-30d");
            pass->active = active;
            pass->daysRemaining = days;
        }
        QCOMPARE(describePass(pass), text);
    }

    void describesTunnel_data()
    {
        QTest::addColumn<TunnelState>("tunnel");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("text");
        // The state here carries no endpoint of its own, yet the text shows one: describeTunnel
        // prints the endpoint passed as its third argument. The city too comes from the caller, as
        // the state knows just the region's id.
        QTest::newRow("connected") << TunnelState::connected("sg", std::nullopt) << "Singapore"
                                   << "10.0.0.1:51820"
                                   << "Connected via Singapore (sg), endpoint 10.0.0.1:51820";
        // With no city to show, the id stands alone in the parentheses and the word "via" is
        // dropped; with no endpoint, the comma and the endpoint part go as well.
        QTest::newRow("unknown region, no endpoint") << TunnelState::connected("zz", std::nullopt) << ""
                                                     << ""
                                                     << "Connected (zz)";
        QTest::newRow("disconnected") << TunnelState::disconnected() << ""
                                      << ""
                                      << "Disconnected";
        QTest::newRow("error") << TunnelState::error("Tunnel dropped while kill switch armed.") << ""
                               << ""
                               << "Error: Tunnel dropped while kill switch armed.";
        QTest::newRow("connecting") << TunnelState::connecting() << ""
                                    << ""
                                    << "Connecting";
    }
    void describesTunnel()
    {
        QFETCH(TunnelState, tunnel);
        QFETCH(QString, city);
        QFETCH(QString, endpoint);
        QFETCH(QString, text);
        // An empty cell in the endpoint column stands for a missing endpoint and is turned into an
        // empty optional, so the formatter is not handed an empty string to print.
        QCOMPARE(describeTunnel(tunnel, city, endpoint.isEmpty() ? std::nullopt : std::optional(endpoint)), text);
    }

    // One set of facts is changed step by step, and each expected text builds on the state the
    // steps before left behind. Moving a block or adding a setting early changes the texts after
    // it: the kill switch, for example, is set once and stays on to the end.
    void formatsStatus()
    {
        StatusFacts facts;
        facts.tunnel = TunnelState::connected(QStringLiteral("jp"), QStringLiteral("10.99.0.1:51820"));
        facts.tunnelCity = QStringLiteral("Tokyo");
        facts.endpoint = facts.tunnel.endpoint();
        facts.signedIn = true;
        facts.tokenHint = QStringLiteral("…3456");
        facts.balanceUsd = 7.25;
        facts.selectedRegion = region(QStringLiteral("jp"), QStringLiteral("Tokyo"), QStringLiteral("jp-01"));
        facts.killSwitch = true;
        // Values start in the same column whatever the label: "Kill switch:" is 12 characters and
        // two spaces, "Tunnel:" is 7 and seven, both 14. A signed-in account without a pass still
        // gets a pass line, which says "None".
        QCOMPARE(formatStatus(facts),
                 QStringLiteral("Tunnel:       Connected via Tokyo (jp), endpoint 10.99.0.1:51820\n"
                                "Account:      Signed in (account number …3456)\n"
                                "Balance:      $7.25\n"
                                "Pass:         None\n"
                                "Region:       Tokyo (jp)\n"
                                "Kill switch:  On\n"
                                "Lockdown:     Off\n"));

        const QJsonObject json = statusJson(facts);
        QCOMPARE(json.value("tunnel").toObject().value("state").toString(), QStringLiteral("connected"));
        QCOMPARE(json.value("tunnel").toObject().value("endpoint").toString(), QStringLiteral("10.99.0.1:51820"));
        QCOMPARE(json.value("tokenHint").toString(), QStringLiteral("…3456"));
        // The key must be there with a null value. For a missing key QJsonObject returns an
        // undefined value, whose isNull is false, so leaving the key out would fail this check.
        QVERIFY(json.value("pass").isNull());

        // Signed out: no balance or pass lines, a null hint in JSON.
        facts.signedIn = false;
        facts.tokenHint.reset();
        facts.tunnel = TunnelState::disconnected();
        facts.endpoint.reset();
        // The balance is still 7.25 in the facts but is not printed: being signed in decides
        // whether the balance and pass lines appear, not whether values happen to be set. The
        // chosen region stays, as it does not depend on the account.
        QCOMPARE(formatStatus(facts),
                 QStringLiteral("Tunnel:       Disconnected\n"
                                "Account:      Signed out\n"
                                "Region:       Tokyo (jp)\n"
                                "Kill switch:  On\n"
                                "Lockdown:     Off\n"));
        QVERIFY(statusJson(facts).value("tokenHint").isNull());

        // Locked down with no tunnel: the reason the network is gone comes first.
        facts.lockdown = true;
        // The setting and this line are separate facts. With both set, the line is printed above
        // the table and both JSON flags are true; further down the line is cleared again while
        // "Lockdown: On" remains.
        facts.lockdownLine = QStringLiteral("Lockdown: traffic outside the tunnel is blocked.");
        QCOMPARE(formatStatus(facts),
                 QStringLiteral("Lockdown: traffic outside the tunnel is blocked.\n"
                                "Tunnel:       Disconnected\n"
                                "Account:      Signed out\n"
                                "Region:       Tokyo (jp)\n"
                                "Kill switch:  On\n"
                                "Lockdown:     On\n"));
        QVERIFY(statusJson(facts).value("lockdown").toBool());
        QVERIFY(statusJson(facts).value("lockdownBlocking").toBool());
        // A missing endpoint is left out of the tunnel object, unlike the token hint and the pass,
        // which stay as null. Scripts that read the JSON have to allow for both forms.
        QVERIFY(!statusJson(facts).value("tunnel").toObject().contains("endpoint"));

        // Programs outside the tunnel are counted, one line, only when there are any.
        facts.lockdownLine.clear();
        facts.excludedPrograms = 2;
        QCOMPARE(formatStatus(facts),
                 QStringLiteral("Tunnel:       Disconnected\n"
                                "Account:      Signed out\n"
                                "Region:       Tokyo (jp)\n"
                                "Kill switch:  On\n"
                                "Lockdown:     On\n"
                                "Excluded:     2 programs run outside the tunnel\n"));
        QCOMPARE(statusJson(facts).value("excludedPrograms").toInt(), 2);
    }

    void formatsTables()
    {
        const QList<VpnRegion> regions = { region("sg", "Singapore", "sg-01.tarn.example"),
                                           region("us-east", "Ashburn", "us-east-01.tarn.example") };
        // Columns are as wide as their longest entry plus two spaces: "us-east" has 7 characters,
        // so the next column starts 9 after the ID. The selected region gets a star in front, and
        // the other rows keep three blanks there to stay aligned.
        QCOMPARE(formatRegions(regions, "us-east"),
                 QStringLiteral("   ID       NAME       CITY       ENDPOINT                       STATUS  LATENCY\n"
                                "   sg       Singapore  Singapore  sg-01.tarn.example:51820       online  11 ms\n"
                                "*  us-east  Ashburn    Ashburn    us-east-01.tarn.example:51820  online  11 ms\n"));

        VpnDevice device;
        device.id = QStringLiteral("dev_a");
        device.label = QStringLiteral("laptop");
        device.regionId = QStringLiteral("sg");
        device.ipv4Cidr = QStringLiteral("10.64.1.2/32");
        device.ipv6Cidr = QStringLiteral("fd00:64:1::2/128");
        // The copy differs in its id alone, which is one character longer. The ID column has to
        // widen for both rows, while the others keep the width of the shared values.
        VpnDevice other = device;
        other.id = QStringLiteral("dev_bb");
        // The 5 is the device limit, printed beside the number of rows. The last argument is the
        // id of the device to mark with a star.
        QCOMPARE(formatDevices({ device, other }, 5, QStringLiteral("dev_bb")),
                 QStringLiteral("   ID      LABEL   REGION  IPV4          IPV6\n"
                                "   dev_a   laptop  sg      10.64.1.2/32  fd00:64:1::2/128\n"
                                "*  dev_bb  laptop  sg      10.64.1.2/32  fd00:64:1::2/128\n"
                                "2 of 5 devices.\n"));
        // With no devices there is no table header either, just the count.
        QCOMPARE(formatDevices({}, 5, std::nullopt), QStringLiteral("0 of 5 devices.\n"));
    }

    // A field from the service is printed on its own line and no other:
    // whatever breaks it holds show as spaces, never as a line of their own.
    void serviceFieldsStayOnTheirLine_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        const QString shown = QStringLiteral("Tokyo Kill switch:  Off");
        QTest::newRow("line feed") << QStringLiteral("Tokyo\nKill switch:  Off") << shown;
        // Breaks are replaced one character at a time and not merged, so a carriage return with
        // its line feed leaves two spaces where the other rows have one.
        QTest::newRow("carriage return, line feed")
            << QStringLiteral("Tokyo\r\nKill switch:  Off") << QStringLiteral("Tokyo  Kill switch:  Off");
        QTest::newRow("vertical tab") << QStringLiteral("Tokyo\vKill switch:  Off") << shown;
        QTest::newRow("form feed") << QStringLiteral("Tokyo\fKill switch:  Off") << shown;
        // The next-line character and the two separators below it are line breaks in Unicode,
        // though not in ASCII. A filter that looked for line feeds and carriage returns alone
        // would let them through.
        QTest::newRow("next line") << QStringLiteral("Tokyo\u0085Kill switch:  Off") << shown;
        QTest::newRow("line separator") << QStringLiteral("Tokyo\u2028Kill switch:  Off") << shown;
        QTest::newRow("paragraph separator") << QStringLiteral("Tokyo\u2029Kill switch:  Off") << shown;
        QTest::newRow("tab, which would shift the columns") << QStringLiteral("Tokyo\tKill switch:  Off") << shown;
    }
    void serviceFieldsStayOnTheirLine()
    {
        QFETCH(QString, field);
        QFETCH(QString, shown);
        // Every text that prints the value: a region's name and city, the
        // tunnel's city and error, a device's label, a deposit network.
        const auto printed = [](const QString &value) {
            const VpnRegion tokyo = region(QStringLiteral("jp"), value, QStringLiteral("jp-01.tarn.example"));
            StatusFacts connected;
            connected.tunnel = TunnelState::connected(QStringLiteral("jp"), std::nullopt);
            connected.tunnelCity = value;
            connected.selectedRegion = tokyo;
            // The copy keeps the region and changes the tunnel to an error, so the same value is
            // printed a second way: as the error message and no longer as the tunnel's city.
            StatusFacts failed = connected;
            failed.tunnel = TunnelState::error(value);
            VpnDevice device;
            device.id = QStringLiteral("dev_a");
            device.label = value;
            device.regionId = QStringLiteral("jp");
            UsdcChainInfo chain;
            chain.name = value;
            UsdcAddressResponse deposit;
            deposit.address = QStringLiteral("0xdad3072357cfe734747e8c41c56d56eba42a0878");
            deposit.chains = { chain };
            return QStringList { formatRegions({ tokyo }, QStringLiteral("jp")), formatStatus(connected),
                                 formatStatus(failed), formatDevices({ device }, 5, std::nullopt),
                                 formatDeposit(deposit) };
        };
        // The raw field must print just like the text that is already in its shown form. This
        // covers the five outputs at once, the column widths of the tables included, without
        // writing each of them out.
        QCOMPARE(printed(field), printed(shown));
        // Comparing two outputs would miss a mistake common to both, so one of them is spelled out
        // in full. Both places take the same value, and the other lines show what an otherwise
        // unset StatusFacts prints.
        QCOMPARE(printed(field).at(1),
                 QStringLiteral("Tunnel:       Connected via %1 (jp)\n"
                                "Account:      Signed out\n"
                                "Region:       %1 (jp)\n"
                                "Kill switch:  Off\n"
                                "Lockdown:     Off\n")
                     .arg(shown));
    }

    void readsEndpointFromConfig_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("endpoint");
        // The parts before and after the endpoint line are kept apart so that a row can put its
        // own line between them, or join them with none, and still be a complete file.
        const QString head = QStringLiteral("# TARN WireGuard configuration\n[Interface]\n"
                                            "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
                                            "Address = 10.64.0.2/32, fd00:64::2/128\nDNS = 10.64.0.1\n\n[Peer]\n"
                                            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n");
        const QString tail = QStringLiteral("AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n");
        QTest::newRow("written file") << head + "Endpoint = 10.99.0.1:51820\n" + tail << "10.99.0.1:51820";
        QTest::newRow("host name") << head + "Endpoint = sg-01.tarn.example:51820\n" + tail
                                   << "sg-01.tarn.example:51820";
        // Shown as the panel shows an endpoint: the address without brackets.
        QTest::newRow("IPv6 address") << head + "Endpoint = [2001:db8::1]:51820\n" + tail << "2001:db8::1:51820";
        QTest::newRow("no endpoint") << head + tail << QString();
        // Read as the helper reads it: a file that does not fit the grammar says nothing.
        QTest::newRow("spacing") << "Endpoint=sg-01.tarn.example:51820  \n" << QString();
        // The endpoint line in this row is well formed and comes before the hook, yet nothing is
        // returned: one line outside the grammar rejects the whole file, not just itself.
        QTest::newRow("a hook line") << head + "Endpoint = 10.99.0.1:51820\nPostUp = id\n" + tail << QString();
    }
    void readsEndpointFromConfig()
    {
        QFETCH(QString, config);
        QFETCH(QString, endpoint);
        // A file without a usable endpoint gives an empty optional, which becomes a null string
        // here and equals the empty cell of its row.
        QCOMPARE(LiveTunnelReader::endpointFromConfig(config).value_or(QString()), endpoint);
    }

    // The drawing must scan: turned back into pixels, a real QR reader gets the address.
    void terminalQrScans()
    {
        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbarimg.isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed");
        const QByteArray address = "0xdad3072357cfe734747e8c41c56d56eba42a0878";
        const QString drawing = renderTerminalQr(address, false);
        const QStringList rows = drawing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // modulesOf sizes its image by the first row, so the rows have to be equally long before
        // the drawing is handed to it.
        for (const QString &row : rows)
            QCOMPARE(row.size(), rows.first().size());
        // The quiet zone: the first row is light all across.
        QCOMPARE(rows.first(), QString(rows.first().size(), QChar(0x2588)));

        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        // Scales each module to 8 by 8 pixels so that the reader has enough to work with. A row of
        // text holds two modules, hence 16 for its height against 8 for its width: 33 by 17
        // characters become 264 by 272 pixels. The default scaling does no smoothing, so the edges
        // stay sharp.
        QVERIFY(modulesOf(drawing).scaled(rows.first().size() * 8, rows.size() * 16).save(png));
        QProcess reader;
        // The raw option makes zbarimg print the decoded data without the name of the code type in
        // front, so the output can be compared with the address once the line end is trimmed.
        reader.start(zbarimg, { QStringLiteral("--raw"), QStringLiteral("-q"), png });
        QVERIFY(reader.waitForFinished(30'000));
        QCOMPARE(reader.readAllStandardOutput().trimmed(), address);

        const QString coloured = renderTerminalQr(address, true);
        // The escape sets bright white on black, so that light modules look light whatever colours
        // the terminal uses. The reset comes before the line feed of each row, which keeps the
        // colours from running on past the drawing; hence there are as many resets as rows.
        QVERIFY(coloured.startsWith(QStringLiteral("\x1b[97;40m")));
        QCOMPARE(coloured.count(QStringLiteral("\x1b[0m\n")), rows.size());
    }

    // One row per check, the results upper-cased in the first column; the
    // same checks for scripts; an error (status 1) only when one failed.
    void printsTheLeakCheck()
    {
        using leakcheck::Item;
        using leakcheck::Verdict;
        QList<Item> items { { "routes", "Default routes", Verdict::pass, "IPv4 and IPv6 traffic leave through tarn0." },
                            { "kill-switch", "Kill switch", Verdict::skip, "The kill switch is off." } };
        QCOMPARE(formatLeakCheck(items),
                 QStringLiteral("RESULT  CHECK           DETAIL\n"
                                "PASS    Default routes  IPv4 and IPv6 traffic leave through tarn0.\n"
                                "SKIP    Kill switch     The kill switch is off.\n"));
        QJsonObject json = leakCheckJson(items);
        // A skipped check does not count against the result: one pass and one skip still give
        // allPassed, and no failure text follows.
        QCOMPARE(json.value(QStringLiteral("allPassed")).toBool(), true);
        const QJsonArray checks = json.value(QStringLiteral("checks")).toArray();
        QCOMPARE(checks.size(), 2);
        // The whole object is compared, so a key that is added, renamed or dropped fails here.
        // Scripts depend on these names and on the lower-case result, where the table prints it in
        // capitals.
        QCOMPARE(checks.at(1).toObject(),
                 (QJsonObject { { "key", "kill-switch" },
                                { "title", "Kill switch" },
                                { "result", "skip" },
                                { "detail", "The kill switch is off." } }));
        QCOMPARE(leakCheckFailure(items), std::nullopt);

        // Adding one failure to the same list turns both answers round. The total of 3 in the
        // message counts the skipped check too, not just those that gave a verdict.
        items.append({ "lan-drop", "LAN drop rules", Verdict::fail, "Nothing drops packets for 10.64.1.3." });
        QCOMPARE(leakCheckJson(items).value(QStringLiteral("allPassed")).toBool(), false);
        QCOMPARE(leakCheckFailure(items), QStringLiteral("1 of 3 leak checks failed."));
    }
};

// The main function made here starts a QCoreApplication, which is enough because QImage needs no
// window system. The moc output has to be included after the class, since a class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TarnctlTest)
#include "tst_tarnctl.moc"
