/*
 * Checks how a child process is run and how its result is turned into words for the user. The
 * coroutine runDirectProcess yields a ProcessOutcome with an exit code and the text of both output
 * streams, and QCoro::waitFor blocks on it while the event loop turns. The pure functions that
 * clean, reword or time a result are tested from tables without starting anything. The helper
 * tests go through runHelper, where a Privilege decides whether the helper is started directly or
 * behind the launcher. Tests that need scripts or files build their own FakeTools, so one test's
 * records cannot reach another.
 */
#include "CommandRunner.h"
#include "FakeTools.h"

#include <QCoroTask>
#include <QFile>
#include <QTest>

using namespace CommandRunner;

// QTest keeps table cells by meta type, so addColumn and QFETCH need ProcessOutcome to have one.
// The macro has to stand at global scope, ahead of the first use as a column.
Q_DECLARE_METATYPE(ProcessOutcome)

class TestCommandRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs the private slots as tests and calls the slot with the same name plus _data first
    // to fill the table. A pair must be renamed together, or QFETCH finds no data.
    void cleanErrorOutput_data();
    void cleanErrorOutput();
    void interpretedOutcomes_data();
    void interpretedOutcomes();

    void directProcessPassesArgumentsAsGiven();
    void directProcessEnvironment_data();
    void directProcessEnvironment();
    void directProcessThatCannotStart_data();
    void directProcessThatCannotStart();
    void directProcessInvalidUtf8GivesEmptyText();
    void directProcessDrainsLargeOutputOnBothStreams();
    void directProcessReportsExitCode();
    void directProcessTakesGivenInput();

    void helperAsRootRunsDirectly();
    void helperAsUserGoesThroughTheLauncher();
    void timeLimitFitsTheVerb_data();
    void timeLimitFitsTheVerb();
    void slowHelperIsGivenUpAtItsLimit_data();
    void slowHelperIsGivenUpAtItsLimit();
};

// The rows describe one rule: take the last line that is neither blank nor a "[#]" echo of a
// command, or an empty text when no such line is left.
void TestCommandRunner::cleanErrorOutput_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only blank lines") << "\n  \n\t\n\r\n"
                                      << "";
    QTest::newRow("one line, trimmed") << "  Error: boom  \n"
                                       << "Error: boom";
    QTest::newRow("last meaningful line") << "[#] ip link add wg0\nfirst\nsecond problem\n \t \n"
                                          << "second problem";
    QTest::newRow("kept lines are not trimmed") << "first\n  indented last  \nx\n\t"
                                                << "x";
    // The outer whitespace of the whole text goes, but a line's own indentation stays: the two
    // trailing spaces and the blank lines are dropped here, while the two leading spaces survive
    // because "first" stands before them.
    QTest::newRow("inner line untrimmed") << "first\n  indented last  \n\n   "
                                          << "  indented last";
    QTest::newRow("carriage returns") << "one\r\ntwo\r\n"
                                      << "two";
    // The last line is only the echoed clean-up, so the search has to go on upwards to the
    // RTNETLINK line, which tells why the command failed.
    QTest::newRow("wg-quick's echo of its clean-up is not the reason")
        << "[#] ip link add tarn0 type wireguard\nRTNETLINK answers: Operation not supported\n[#] ip link delete dev "
           "tarn0\n"
        << "RTNETLINK answers: Operation not supported";
    // A bare "[#]" with no command after it counts as an echo too, so nothing remains to report.
    QTest::newRow("only echoed commands") << "[#] ip link add tarn0\n[#]\n"
                                          << "";
}

void TestCommandRunner::cleanErrorOutput()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(CommandRunner::cleanErrorOutput(text), cleaned);
}

void TestCommandRunner::interpretedOutcomes_data()
{
    // Run as root, the helper's answer is read alone; run as a user, the launcher's reading comes first.
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<ProcessOutcome>("raw");
    QTest::addColumn<QString>("stderrAfter");
    QTest::newRow("dismissed dialog")
        << false << ProcessOutcome { 126, "", "Error executing command as another user: Request dismissed\n" }
        << "Authorization cancelled.";
    // Status 126 from the launcher is enough to mean a cancelled prompt; no error text is needed.
    QTest::newRow("126 without text") << false << ProcessOutcome { 126, "", "" } << "Authorization cancelled.";
    // Status 127 counts as a launcher failure only with the "Error executing command as another
    // user: " prefix. The prefix is cut, only the first line is kept, and "Not authorized" gains a
    // full stop.
    QTest::newRow("not authorized") << false
                                    << ProcessOutcome { 127, "",
                                                        "Error executing command as another user: Not "
                                                        "authorized\n\nThis incident has been reported.\n" }
                                    << "Authorization failed: Not authorized.";
    // The reason already ends with a full stop, so a second one must not be added.
    QTest::newRow("no agent")
        << false
        << ProcessOutcome { 127, "", "Error executing command as another user: No authentication agent found.\n" }
        << "Authorization failed: No authentication agent found.";
    // wg-quick's own 127 (a helper it calls is missing) passes through.
    QTest::newRow("tool's own 127") << false
                                    << ProcessOutcome { 127, "",
                                                        "/usr/bin/wg-quick: line 32: resolvconf: command not found\n" }
                                    << "/usr/bin/wg-quick: line 32: resolvconf: command not found\n";
    QTest::newRow("tool failure") << false << ProcessOutcome { 1, "", "wg-quick: `wg0' already exists\n" }
                                  << "wg-quick: `wg0' already exists\n";
    QTest::newRow("success") << false << ProcessOutcome { 0, "out", "" } << "";
    // A refusal takes both status 2 and the "tarn-helper: refused: " marker. The marker is
    // replaced by a sentence for the user, and the reason after it is kept.
    QTest::newRow("refused") << true
                             << ProcessOutcome { 2, "",
                                                 "tarn-helper: refused: PreUp: key not allowed in [Interface]\n" }
                             << "The WireGuard configuration was refused: PreUp: key not allowed in [Interface].";
    QTest::newRow("refused, reason ends with a stop")
        << true << ProcessOutcome { 2, "", "tarn-helper: refused: configuration: too large.\n" }
        << "The WireGuard configuration was refused: configuration: too large.";
    // wg-quick's own exit 2 (a failing ip command) passes through.
    QTest::newRow("wg-quick's 2") << true << ProcessOutcome { 2, "", "RTNETLINK answers: File exists\n" }
                                  << "RTNETLINK answers: File exists\n";
    // With status 1 the same line is no refusal: just the "tarn-helper: " name is removed, and
    // "refused:" stays in the text.
    QTest::newRow("refusal line with another status")
        << true << ProcessOutcome { 1, "", "tarn-helper: refused: PreUp: key not allowed in [Interface]\n" }
        << "refused: PreUp: key not allowed in [Interface]\n";
    // The helper's own sentences reach the user without its name.
    QTest::newRow("helper's own failure")
        << true
        << ProcessOutcome { 1, "",
                            "[#] ip link add tarn0\ntarn-helper: The server's address vpn.example could not be "
                            "found.\n" }
        << "[#] ip link add tarn0\nThe server's address vpn.example could not be found.\n";
}

// For a user the launcher's reading is the inner call, since the launcher wraps the helper and its
// own failures must be recognised first. The helper's reading then gets the result and has to
// leave the launcher's sentences as they are.
void TestCommandRunner::interpretedOutcomes()
{
    QFETCH(bool, asRoot);
    QFETCH(ProcessOutcome, raw);
    QFETCH(QString, stderrAfter);
    const ProcessOutcome interpreted
        = asRoot ? interpretHelperResult(raw) : interpretHelperResult(interpretLauncherResult(raw));
    // Interpretation rewrites the error text alone. Exit code and standard output come through
    // unchanged, so a caller can still tell 126 from 127 or read the report.
    QCOMPARE(interpreted.exitCode, raw.exitCode);
    QCOMPARE(interpreted.stdoutText, raw.stdoutText);
    QCOMPARE(interpreted.stderrText, stderrAfter);
}

// After -c and the script, sh takes the next argument as $0, so "$@" starts at "a b". printf
// repeats its format for each argument, which makes the empty one visible as "||". An unexpanded
// $HOME and intact quotes show that no extra shell parses the arguments.
void TestCommandRunner::directProcessPassesArgumentsAsGiven()
{
    const ProcessOutcome result = QCoro::waitFor(
        runDirectProcess("/bin/sh", { "-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "", "'quoted'", "x;y" }));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.stdoutText, QStringLiteral("a b|$HOME||'quoted'|x;y|"));
    QCOMPARE(result.stderrText, QString());
}

void TestCommandRunner::directProcessEnvironment_data()
{
    QTest::addColumn<bool>("withMap");
    QTest::newRow("inherited") << false;
    QTest::newRow("map over the inherited one") << true;
}

// The variables are set in the test's own process, so a child sees them by inheritance. A given
// map is laid over that environment: it replaces and adds names, and the ones it does not mention
// stay.
void TestCommandRunner::directProcessEnvironment()
{
    QFETCH(bool, withMap);
    qputenv("TARN_TEST_INHERITED", "kept");
    qputenv("TARN_TEST_REPLACED", "old");
    std::optional<QMap<QString, QString>> map;
    if (withMap)
        map = QMap<QString, QString> { { "TARN_TEST_REPLACED", "new" }, { "TARN_TEST_ADDED", "added value" } };
    const ProcessOutcome result = QCoro::waitFor(runDirectProcess(
        "/bin/sh",
        { "-c", "printf '%s/%s/%s' \"$TARN_TEST_INHERITED\" \"$TARN_TEST_REPLACED\" \"${TARN_TEST_ADDED-unset}\"" },
        map));
    // "${TARN_TEST_ADDED-unset}" prints "unset" only for a variable that does not exist, so
    // without a map the added name must be truly absent, not merely empty.
    QCOMPARE(result.stdoutText, withMap ? QStringLiteral("kept/new/added value") : QStringLiteral("kept/old/unset"));
}

void TestCommandRunner::directProcessThatCannotStart_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing file") << "/nonexistent/tarn-tool" << false;
    QTest::newRow("not executable") << "not-executable" << true;
}

// A failed start is an ordinary outcome with exit code 127, the shell's status for a command that
// is not found, so callers need no separate error path.
void TestCommandRunner::directProcessThatCannotStart()
{
    QFETCH(QString, executable);
    QFETCH(bool, exists);
    FakeTools tools;
    // The table holds only a relative name for this row; it is swapped for the path of the file
    // written in the temporary folder.
    if (exists)
        executable = tools.writeFile(executable, "plain text, no x bit\n");
    const ProcessOutcome result = QCoro::waitFor(runDirectProcess(executable, { "up" }));
    QCOMPARE(result.exitCode, 127);
    QCOMPARE(result.stdoutText, QString());
    QVERIFY2(!result.stderrText.isEmpty(), "the launch error's description is the error text");
}

// The bytes 0xFF 0xFE cannot occur in UTF-8, and one bad sequence empties the whole text,
// including the valid "ok" before it. Each stream is decoded by itself, so "café" on the error
// stream survives, and the exit code is kept.
void TestCommandRunner::directProcessInvalidUtf8GivesEmptyText()
{
    const ProcessOutcome result = QCoro::waitFor(
        runDirectProcess("/bin/sh", { "-c", "printf 'ok\\377\\376'; printf 'caf\\303\\251' >&2; exit 4" }));
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(result.stdoutText, QString());
    QCOMPARE(result.stderrText, QStringLiteral("café"));
    // 0xC3 opens a two-byte character, so alone it is a truncated sequence and counts as invalid.
    QCOMPARE(decodeUtf8(QByteArray("\xc3", 1)), QString());
}

void TestCommandRunner::directProcessDrainsLargeOutputOnBothStreams()
{
    // Far more than a pipe holds, interleaved on both streams: a child that is
    // not drained while it runs would block forever.
    const ProcessOutcome result = QCoro::waitFor(
        runDirectProcess("/bin/sh",
                         { "-c",
                           "i=0; while [ $i -lt 40 ]; do head -c 16384 /dev/zero | tr '\\0' o; "
                           "head -c 16384 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; echo end >&2" }));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.stdoutText.size(), 40 * 16384);
    QCOMPARE(result.stdoutText.count(u'o'), 40 * 16384);
    // Each stream carries 40 * 16384 = 655360 filler bytes; the error stream has 4 more for "end"
    // and its newline.
    QCOMPARE(result.stderrText.size(), 40 * 16384 + 4);
    QVERIFY(result.stderrText.endsWith("eeeend\n"));
}

// 42 differs from the 127 and 124 that the runner reports for its own failures, so it can only
// come from the child.
void TestCommandRunner::directProcessReportsExitCode()
{
    QCOMPARE(QCoro::waitFor(runDirectProcess("/bin/sh", { "-c", "exit 42" })).exitCode, 42);
    QCOMPARE(QCoro::waitFor(runDirectProcess("/bin/sh", { "-c", "exit 0" })).exitCode, 0);
}

void TestCommandRunner::directProcessTakesGivenInput()
{
    // More than one pipe buffer, so the input must be written while the child reads.
    const QByteArray input = QByteArray(100000, 'x') + "\nend\n";
    // tee copies the input to the error stream while wc counts it, so one run checks both the
    // length and the content: 100000 + 5 bytes for "\nend\n" gives 100005.
    const ProcessOutcome result
        = QCoro::waitFor(runDirectProcess("/bin/sh", { "-c", "tee /dev/stderr | wc -c" }, std::nullopt, input));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.stdoutText, QStringLiteral("100005\n"));
    QCOMPARE(result.stderrText.toUtf8(), input);
    // Empty input is an immediate end of file, never the caller's own input.
    QCOMPARE(QCoro::waitFor(runDirectProcess("/bin/cat", {}, std::nullopt, QByteArray())).stdoutText, QString());
}

// As root the launcher must be left out. Its script would exit with 1, and the missing "pkexec"
// record proves that it was not started.
void TestCommandRunner::helperAsRootRunsDirectly()
{
    FakeTools tools;
    const QString helper = tools.writeHelper("libexec/tarn-helper", "echo up-out; exit 0", "exit 0");
    const QString pkexec = tools.writePkexec("bin/pkexec", "exit 1");

    const ProcessOutcome result = QCoro::waitFor(runHelper("up", "[Interface]\n", Privilege { true, pkexec, helper }));
    QCOMPARE(result.exitCode, 0);
    // Standard output holds nothing but the helper's report; what the up body prints arrives on
    // the error stream, where it cannot be mistaken for a report line.
    QCOMPARE(result.stdoutText, QStringLiteral("tunnel up 7\nblock off\n"));
    QCOMPARE(result.stderrText, QStringLiteral("up-out\n"));
    QVERIFY(!tools.wasRun("pkexec"));
    // The verb is the only argument. The configuration travels on standard input, so it does not
    // show up in the process list.
    QCOMPARE(tools.recordedArguments("helper"), QStringList({ "up" }));
    QCOMPARE(tools.recordedInput("helper"), QByteArray("[Interface]\n"));
}

// Covers the launcher path together with a failing verb: the helper's exit code, error text and
// report must all pass back through pkexec.
void TestCommandRunner::helperAsUserGoesThroughTheLauncher()
{
    FakeTools tools;
    const QString helper = tools.writeHelper("libexec/tarn-helper", "exit 0", "echo 'gone' >&2; exit 3");
    // Set after writeHelper, because it changes the machine of the helper already written.
    tools.setHelperTunnelUp(true);
    // exec replaces the launcher's shell with the helper, so the helper inherits its streams and
    // its exit code becomes the launcher's.
    const QString pkexec = tools.writePkexec("bin/pkexec", "exec \"$@\"");

    const ProcessOutcome result = QCoro::waitFor(runHelper("down", QByteArray(), Privilege { false, pkexec, helper }));
    QCOMPARE(result.exitCode, 3);
    // The down body failed with 3, so the report still shows the tunnel up; a report comes with a
    // failure too.
    QCOMPARE(result.stdoutText, QStringLiteral("tunnel up 7\nblock off\n"));
    QCOMPARE(result.stderrText, QStringLiteral("gone\n"));
    QCOMPARE(tools.recordedArguments("pkexec"), QStringList({ helper, "down" }));
    QCOMPARE(tools.recordedArguments("helper"), QStringList({ "down" }));
    QCOMPARE(tools.recordedInput("helper"), QByteArray());
}

// The limit depends on the verb and on the launcher. For "up", 2 minutes as root become 7 through
// the launcher, 5 more for the prompt, while "status" stays at 20 seconds both ways. The messages
// use whole minutes where they can, with "1 minute" in the singular.
void TestCommandRunner::timeLimitFitsTheVerb_data()
{
    using namespace std::chrono_literals;
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("throughLauncher");
    QTest::addColumn<qint64>("limitSeconds");
    QTest::addColumn<QString>("message");
    // Reading never asks for a password, through the launcher or not.
    QTest::newRow("status") << "status" << true << qint64(20)
                            << "TARN gave up on reading the tunnel's state after 20 seconds.";
    QTest::newRow("status as root") << "status" << false << qint64(20)
                                    << "TARN gave up on reading the tunnel's state after 20 seconds.";
    // A password prompt waits for a person: minutes more.
    QTest::newRow("up") << "up" << true << qint64(7 * 60) << "TARN gave up on connecting after 7 minutes.";
    QTest::newRow("up as root") << "up" << false << qint64(2 * 60) << "TARN gave up on connecting after 2 minutes.";
    QTest::newRow("down") << "down" << true << qint64(6 * 60) << "TARN gave up on disconnecting after 6 minutes.";
    QTest::newRow("arm as root") << "arm" << false << qint64(60)
                                 << "TARN gave up on arming the kill switch after 1 minute.";
    QTest::newRow("lockdown-off") << "lockdown-off" << true << qint64(6 * 60)
                                  << "TARN gave up on turning lockdown off after 6 minutes.";
    QTest::newRow("open-service") << "open-service" << true << qint64(6 * 60)
                                  << "TARN gave up on opening the way to the service after 6 minutes.";
}

void TestCommandRunner::timeLimitFitsTheVerb()
{
    QFETCH(QString, verb);
    QFETCH(bool, throughLauncher);
    QFETCH(qint64, limitSeconds);
    QFETCH(QString, message);
    const std::chrono::milliseconds limit = helperTimeLimit(verb, throughLauncher);
    QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(limit).count(), limitSeconds);
    // The message is built from the limit passed in, not from the verb's default, so it stays
    // right when a caller sets another limit.
    QCOMPARE(helperTimedOutMessage(verb, limit), message);
}

// A helper that never finishes is killed at its limit, and the run says
// what was given up instead of waiting on.
void TestCommandRunner::slowHelperIsGivenUpAtItsLimit_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::newRow("as root") << true;
    QTest::newRow("through the launcher") << false;
}

void TestCommandRunner::slowHelperIsGivenUpAtItsLimit()
{
    using namespace std::chrono_literals;
    QFETCH(bool, asRoot);
    FakeTools tools;
    const QString finished = tools.path("finished");
    // One process, as the real helper is: its own work ends with the file.
    const QString helper
        = tools.writeFile("libexec/tarn-helper",
                          QStringLiteral("#!/bin/sh\nsleep 3\ntouch '%1'\necho 'tunnel down'\necho 'block off'\n")
                              .arg(finished)
                              .toUtf8());
    const QString pkexec = tools.writePkexec("bin/pkexec", "exec \"$@\"");
    Privilege privilege { asRoot, pkexec, helper };
    QStringList limited;
    // Replaces the default limits and notes each question, so the test can check which verb was
    // asked about and whether the launcher was counted in. The list is captured by reference and
    // must outlive the run.
    privilege.timeLimit = [&limited](const QString &verb, bool throughLauncher) {
        limited << verb + (throughLauncher ? QStringLiteral(" through the launcher") : QString());
        return std::chrono::milliseconds(300ms);
    };

    const ProcessOutcome result = QCoro::waitFor(runHelper("up", "[Interface]\n", privilege));
    QVERIFY(result.timedOut);
    QCOMPARE(result.exitCode, 124);
    // The limit of 300 ms is worded as "1 second", so a short limit is not reported as 0 seconds.
    QCOMPARE(result.stderrText, QStringLiteral("TARN gave up on connecting after 1 second."));
    QCOMPARE(limited, QStringList { asRoot ? QStringLiteral("up") : QStringLiteral("up through the launcher") });
    // Killed: it never gets to the end of its work, and leaves no report.
    QTest::qWait(3500);
    QVERIFY(!QFile::exists(finished));
    QVERIFY(!result.stdoutText.contains(QStringLiteral("tunnel ")));
}

// Supplies a main with a QCoreApplication, which gives the waits an event loop without needing a
// display. The moc include has to follow, because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_command_runner.moc"
