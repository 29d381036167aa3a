// The app's model for the soak (tools/soak/soak.sh): built as the app builds
// it (the service at TARN_API_BASE, the keychain, the real tunnel controller
// and root helper), with healing and the kill switch on, driven one command
// per line on standard input, each after a number of the driver's own that
// starts its answer, so a late answer is never taken for the next one's:
//   connect                    as the panel's Connect
//   disconnect                 as Disconnect: the tunnel down, or a dropped tunnel's block lifted
//   lockdown on | lockdown off
//   state                      prints "state <kind> reconnecting=0|1 blocking=0|1
//                              missing=0|1 lockdown=0|1 noreply=0|1 claim=0|1"
// Each command ends with a line "<number> ok" or "<number> error <text>". Every change of what
// the model shows goes, with its wall-clock time in microseconds, to the file
// named by --claims, so the soak can tell when protection was claimed.
//   tarn-soak-app --settings <ini> --claims <file> [--poll-ms N] [--reply-ms N]
//                 [--delays-ms a,b,c] [--probe-ms N]
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QSettings>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const QString seededAccount = QStringLiteral("4929301758836401");

void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

class InputLines
{
public:
    InputLines()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    { }

    QCoro::Task<std::optional<QByteArray>> next()
    {
        while (true) {
            if (const qsizetype end = m_buffer.indexOf('\n'); end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                co_return line;
            }
            co_await qCoro(&m_notifier, &QSocketNotifier::activated);
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                co_return std::nullopt;
            m_buffer.append(chunk, got);
        }
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
};

// Protection as the panel shows it: a working tunnel, or a block said to hold.
bool claimsProtection(const TarnAppModel &model)
{
    const WireGuardController *tunnel = model.wireGuard();
    if (tunnel->killSwitchRulesMissing())
        return false;
    return (tunnel->state().isConnected() && !tunnel->state().isWithoutReply()) || tunnel->killSwitchBlocking()
        || tunnel->lockdownBlocking() || model.isReconnecting();
}

QString describe(const TarnAppModel &model)
{
    const WireGuardController *tunnel = model.wireGuard();
    const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
    return QStringLiteral("%1 reconnecting=%2 blocking=%3 missing=%4 lockdown=%5 noreply=%6 claim=%7")
        .arg(QString::fromLatin1(QMetaEnum::fromType<TunnelState::Kind>().valueToKey(int(tunnel->state().kind()))),
             flag(model.isReconnecting()), flag(tunnel->killSwitchBlocking()), flag(tunnel->killSwitchRulesMissing()),
             flag(model.lockdown()), flag(tunnel->state().isWithoutReply()), flag(claimsProtection(model)));
}

std::vector<std::chrono::milliseconds> delaysFrom(const QString &text)
{
    std::vector<std::chrono::milliseconds> delays;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        delays.emplace_back(part.toLongLong());
    return delays;
}

QCoro::Task<int> drive(TarnAppModel &model, QFile &claims)
{
    QString last;
    const auto record = [&] {
        const QString now = describe(model);
        if (now == last)
            return;
        last = now;
        const auto micros
            = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
        claims.write(QByteArray::number(qint64(micros)) + ' ' + now.toUtf8() + '\n');
        claims.flush();
    };
    QObject::connect(&model, &TarnAppModel::changed, &model, record);
    record();

    co_await model.untilBootstrapped();
    if (!model.isSignedIn())
        co_await model.signIn(seededAccount);
    record();
    say(model.isSignedIn() ? QStringLiteral("ready")
                           : QStringLiteral("error ") + model.errorMessage().value_or(QStringLiteral("not signed in")));

    WireGuardController *tunnel = model.wireGuard();
    InputLines input;
    while (const std::optional<QByteArray> line = co_await input.next()) {
        const qsizetype space = line->indexOf(' ');
        const QString number = QString::fromLatin1(line->left(std::max<qsizetype>(space, 0)));
        const QByteArray command = space < 0 ? QByteArray() : line->mid(space + 1);
        const auto answer = [&number](const QString &text) { say(number + u' ' + text); };
        if (command == "state") {
            record();
            answer(QStringLiteral("state ") + describe(model));
            continue;
        }
        if (command == "connect") {
            co_await tunnel->refreshLiveStatus(true);
            if (!tunnel->state().isConnected())
                co_await model.toggleConnection();
            if (!tunnel->state().isConnected()) {
                answer(QStringLiteral("error ") + model.errorMessage().value_or(tunnel->state().message()));
                continue;
            }
        } else if (command == "disconnect") {
            // As tarnctl disconnect does: a heal under way stops first.
            model.stopHealing();
            co_await tunnel->refreshLiveStatus(true);
            if (tunnel->state().isConnected())
                co_await model.toggleConnection();
            else if (tunnel->isKillSwitchDrop())
                co_await model.releaseKillSwitchDrop();
            else
                co_await tunnel->down();
        } else if (command == "lockdown on" || command == "lockdown off") {
            const bool on = command == "lockdown on";
            co_await model.setLockdown(on);
            if (model.lockdown() != on) {
                answer(QStringLiteral("error ") + model.errorMessage().value_or(QStringLiteral("lockdown unchanged")));
                continue;
            }
        } else {
            answer(QStringLiteral("error unknown command"));
            continue;
        }
        record();
        answer(QStringLiteral("ok"));
    }
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        { QStringLiteral("settings"), QStringLiteral("The settings file."), QStringLiteral("ini") },
        { QStringLiteral("claims"), QStringLiteral("Where each change of the model is written."),
          QStringLiteral("file") },
        { QStringLiteral("poll-ms"), QStringLiteral("The live check's interval."), QStringLiteral("ms") },
        { QStringLiteral("reply-ms"), QStringLiteral("Sending without reply this long is a dead tunnel."),
          QStringLiteral("ms") },
        { QStringLiteral("delays-ms"), QStringLiteral("The waits between heal attempts."), QStringLiteral("list") },
        { QStringLiteral("probe-ms"), QStringLiteral("How long a probe waits for a reply."), QStringLiteral("ms") },
    });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("settings")) || !parser.isSet(QStringLiteral("claims"))) {
        std::fputs("tarn-soak-app: --settings and --claims are needed\n", stderr);
        return 2;
    }
    QFile claims(parser.value(QStringLiteral("claims")));
    if (!claims.open(QIODevice::Append)) {
        std::fputs("tarn-soak-app: cannot open the claims file\n", stderr);
        return 2;
    }

    auto settings = std::make_shared<QSettings>(parser.value(QStringLiteral("settings")), QSettings::IniFormat);
    settings->setValue("tarn.killSwitchEnabled", true);
    settings->setValue("tarn.autoReconnect", true);
    const QString origin = qEnvironmentVariable("TARN_API_BASE");

    TarnApiClient::Options apiOptions;
    apiOptions.origin = origin;
    apiOptions.homePath = QDir::homePath();
    apiOptions.allowedPlainHttpOrigin = origin;

    WireGuardController::Environment environment;
    environment.settings = settings;
    if (parser.isSet(QStringLiteral("poll-ms")))
        environment.pollInterval = std::chrono::milliseconds(parser.value(QStringLiteral("poll-ms")).toLongLong());
    if (parser.isSet(QStringLiteral("reply-ms")))
        environment.replyThreshold = std::chrono::milliseconds(parser.value(QStringLiteral("reply-ms")).toLongLong());

    TarnAppModel::Dependencies dependencies;
    dependencies.api = std::make_unique<TarnApiClient>(apiOptions);
    dependencies.wireGuard = std::make_unique<WireGuardController>(std::move(environment));
    dependencies.settings = settings;
    if (parser.isSet(QStringLiteral("delays-ms")))
        dependencies.reconnectDelays = delaysFrom(parser.value(QStringLiteral("delays-ms")));
    if (parser.isSet(QStringLiteral("probe-ms")))
        dependencies.probeWait = std::chrono::milliseconds(parser.value(QStringLiteral("probe-ms")).toLongLong());
    TarnAppModel model(std::move(dependencies));
    return QCoro::waitFor(drive(model, claims));
}
