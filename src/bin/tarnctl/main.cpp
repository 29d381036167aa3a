/*
 * Takes one command line from its arguments to an exit code. Exclude, help, version and arguments
 * that do not parse end before an API client exists; other commands get a client, have its origin
 * checked and hand it to a TarnAppModel. Watch then prints line by line as it runs, while the
 * others return one outcome, printed at the end. QCoro::waitFor spins the event loop until the
 * command's coroutine finishes, so there is no exec call.
 */
#include "ClientEnvironment.h"
#include "CommandStartUp.h"
#include "CtlCommandLine.h"
#include "CtlSession.h"
#include "ExcludeCommand.h"
#include "PrintableText.h"
#include "SecretInput.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WatchCommand.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

// The length is passed along, so a null character does not cut the text short, and the flush puts
// each watch line out at once even into a pipe.
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int usageFailure(const QString &message)
{
    // Both texts go into one arg call, so a "%2" typed by the user stays as typed instead of being
    // replaced by the hint.
    write(stderr, QStringLiteral("tarnctl: %1\n%2\n").arg(ctl::printableLine(message), ctl::usageHint()));
    return ctl::exitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    // Handled before Qt sees the arguments: "tarnctl exclude a b" has argc 4 and passes on 2
    // words, starting at a.
    if (argc >= 2 && std::string_view(argv[1]) == "exclude")
        return ctl::runExcludeCommand(argc - 2, argv + 2);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnctl"));
    // The terminal gets the line that says what to do; the keyring's own
    // error is there for QT_LOGGING_RULES="tarn.keychain=true".
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.keychain=false"));

    const ctl::ParseResult parsed = ctl::parseArguments(QCoreApplication::arguments().mid(1));
    if (!parsed.invocation)
        return usageFailure(parsed.usageError);
    ctl::Invocation invocation = *parsed.invocation;
    if (invocation.kind == ctl::Invocation::Kind::Help) {
        write(stdout, ctl::helpText());
        return ctl::exitSuccess;
    }
    if (invocation.kind == ctl::Invocation::Kind::Version) {
        write(stdout, ctl::versionText());
        return ctl::exitSuccess;
    }
    auto api = std::make_unique<TarnApiClient>(clientOptionsFromEnvironment());
    // Refused before anything is read from the keychain or sent.
    if (const auto problem = api->originProblem()) {
        write(stderr, QStringLiteral("tarnctl: %1\n").arg(ctl::printableLine(*problem)));
        return ctl::exitFailed;
    }

    // The account number is the account's only credential: read it from
    // standard input unless it was given, so it stays out of `ps`.
    if (invocation.command == ctl::Command::Login
        && invocation.argument.value_or(QStringLiteral("-")) == QLatin1String("-")) {
        // A missing argument and a lone "-" both lead here.
        invocation.argument = ctl::readSecretLine(QStringLiteral("Account number: "));
        if (!invocation.argument || invocation.argument->isEmpty())
            return usageFailure(QStringLiteral("No account number given."));
    }

    TarnAppModel::Dependencies dependencies;
    // The model takes the client over and api is null from here on, so the origin check has to
    // come first.
    dependencies.api = std::move(api);
    dependencies.startUp = ctl::startUpFor(invocation);
    TarnAppModel model(std::move(dependencies));
    if (invocation.command == ctl::Command::Watch) {
        return QCoro::waitFor(ctl::runWatch(&model, invocation.json,
                                            [](const QString &line) { write(stdout, line + QLatin1Char('\n')); }));
    }
    const ctl::Outcome outcome
        = QCoro::waitFor(ctl::runInvocation(&model, invocation, ctl::OutputStyle { isatty(STDOUT_FILENO) == 1 }));
    write(stdout, outcome.out);
    write(stderr, outcome.err);
    return outcome.exitCode;
}
