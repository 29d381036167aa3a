/*
 * Gives a model test its own surroundings and hands them to the model as injected dependencies.
 * Construction points HOME at a temporary folder, creates the simulator and empties the keychain;
 * modelDependencies then ties the simulator's URL, the settings file, the fake helper and the
 * clock together, whichever way the model is built. Models made from one harness share all of
 * this, so a second one meets what the first left behind. A model has to be gone before its
 * harness, because the fakes it uses live here.
 */
#include "ModelHarness.h"

#include "FakeRootHelper.h"
#include "KeychainStore.h"
#include "LiveTunnelReader.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace {

// clearKeychain walks this list, so an account left out of it would carry its value from one test
// into the next.
const char *const allAccounts[] = {
    KeychainStore::Account::sessionCookie,    KeychainStore::Account::sessionOrigin,
    KeychainStore::Account::accountTokenHint, KeychainStore::Account::wgPrivateKey,
    KeychainStore::Account::wgDeviceId,       KeychainStore::Account::wgRegionId,
};

} // namespace

// The old HOME is read in the initializer list, before the body overwrites it.
ModelHarness::ModelHarness()
    : m_previousHome(qgetenv("HOME"))
{
    // The client places wg0.conf under $HOME, where the fake helper compares its input with it.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    m_sim = std::make_unique<SimulatorProcess>();
    m_settings = std::make_shared<QSettings>(m_home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    clearKeychain();
}

ModelHarness::~ModelHarness()
{
    // Keychain items outlive the process, unlike the temporary folder, so what the test stored has
    // to be removed explicitly.
    clearKeychain();
    qputenv("HOME", m_previousHome);
}

QString ModelHarness::configPath() const
{
    return m_home.filePath(QStringLiteral(".config/tarn/wg0.conf"));
}

TarnAppModel::Dependencies ModelHarness::modelDependencies(const Options &options)
{
    WireGuardController::Environment environment;
    // Nothing here creates this folder, so a path inside it stands for a tool that is not
    // installed, whatever the machine running the tests has.
    const QString missing = m_home.filePath(QStringLiteral("missing/"));
    environment.wgQuickCandidates
        = { options.wgQuickInstalled ? m_wgQuick.path() : missing + QStringLiteral("wg-quick") };
    environment.wgCandidates = { missing + QStringLiteral("wg") };
    environment.runningAsRoot = [] { return true; };
    environment.helperPath = m_wgQuick.helperPath();
    environment.interfaceName = options.interfaceName;
    // The interface table and the helper's report agree: a test's answer
    // becomes the fake machine's tunnel, and without one the fake machine answers.
    const QString machine = m_wgQuick.stateFolder();
    // The callback is copied into the lambda because the options may be a temporary, as in
    // startModel(), that ends before the controller asks.
    if (options.interfacePresent)
        environment.interfacePresent = [machine, present = options.interfacePresent](const QString &name) {
            const bool up = present(name);
            fakehelper::setTunnelUp(machine, up);
            return up;
        };
    else
        environment.interfacePresent = [machine](const QString &) { return fakehelper::tunnelUp(machine); };
    environment.pollInterval = options.pollInterval;
    environment.readCounters = options.readCounters;
    environment.replyThreshold = options.replyThreshold;
    environment.settings = m_settings;

    TarnAppModel::Dependencies dependencies;
    TarnApiClient::Options apiOptions;
    apiOptions.origin = m_sim->baseUrl();
    apiOptions.homePath = m_home.path();
    apiOptions.settings = m_settings;
    dependencies.api = std::make_unique<TarnApiClient>(apiOptions);
    // The production reader, on this harness's keychain and home.
    environment.foundTunnel = LiveTunnelReader::readerFor(dependencies.api.get());
    // The environment is moved away here, so its fields have to be set above. The tunnel reader
    // was given a plain pointer to the API client; it stays valid when the dependencies are moved,
    // since only the unique_ptr moves and not the client.
    dependencies.wireGuard = std::make_unique<WireGuardController>(std::move(environment));
    dependencies.settings = m_settings;
    dependencies.noticeDuration = options.noticeDuration;
    dependencies.openUrl = options.openUrl;
    dependencies.connectsAtStart = options.connectsAtStart;
    if (options.fakeNoticeClock)
        dependencies.sleep = m_clock.sleeper();
    return dependencies;
}

std::unique_ptr<TarnAppModel> ModelHarness::makeModel(const Options &options)
{
    return std::make_unique<TarnAppModel>(modelDependencies(options));
}

// Placement new: the storage has to be large enough and aligned for a TarnAppModel, and the caller
// ends the model with an explicit destructor call, not with delete.
TarnAppModel *ModelHarness::makeModelAt(void *storage, const Options &options)
{
    return new (storage) TarnAppModel(modelDependencies(options));
}

std::unique_ptr<TarnAppModel> ModelHarness::startModel(const Options &options)
{
    std::unique_ptr<TarnAppModel> model = makeModel(options);
    QCoro::waitFor(model->untilBootstrapped());
    return model;
}

QStringList ModelHarness::takeRequests()
{
    // One read and no clearing: a request that lands between a read and a
    // clear would otherwise vanish unseen.
    const QJsonArray log = m_sim->requestLog();
    // A log shorter than the count has been started afresh. With 5 taken and 2 entries now,
    // reading on from 5 would skip both, so reading begins at 0 again.
    if (log.size() < m_requestsTaken)
        m_requestsTaken = 0;
    QStringList lines;
    // With 3 taken and 5 in the log, entries 3 and 4 are returned and the next call begins at 5.
    for (qsizetype i = m_requestsTaken; i < log.size(); ++i) {
        const QJsonObject request = log.at(i).toObject();
        lines.append(request.value(QLatin1String("method")).toString() + QLatin1Char(' ')
                     + request.value(QLatin1String("path")).toString());
    }
    m_requestsTaken = log.size();
    return lines;
}

void ModelHarness::storeSession(const QString &session)
{
    storeInKeychain(m_sim->baseUrl(), KeychainStore::Account::sessionOrigin);
    storeInKeychain(session, KeychainStore::Account::sessionCookie);
}

QJsonObject ModelHarness::storeSignedInAccount()
{
    const QJsonObject account = m_sim->createAccount();
    storeSession(account.value(QLatin1String("session_token")).toString());
    storeInKeychain(account.value(QLatin1String("token_hint")).toString(), KeychainStore::Account::accountTokenHint);
    return account;
}

QString ModelHarness::registerDeviceElsewhere(const QString &session, const QString &regionId)
{
    QByteArray key(32, '\0');
    // fillRange counts 32-bit words, not bytes: 32 / 4 = 8 words fill the key exactly. The bytes
    // are random, so no private key belongs to them.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    const QJsonObject body { { QStringLiteral("label"), QStringLiteral("Other machine") },
                             { QStringLiteral("region_id"), regionId },
                             { QStringLiteral("public_key"), QString::fromLatin1(key.toBase64()) } };

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_sim->baseUrl() + QStringLiteral("/api/vpn/devices")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The session goes in by hand on a separate network manager, which leaves the model's client
    // and the keychain out of it.
    request.setRawHeader("Cookie", "__Host-tarn_session=" + session.toLatin1());
    std::unique_ptr<QNetworkReply> reply(network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply finishes from within the event loop, so connecting before exec() is early enough
    // to catch the signal.
    loop.exec();
    // A body that is not a JSON object parses to an empty object, and each missing key gives an
    // empty value in turn, so a failure ends as an empty id.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    return answer.value(QLatin1String("device")).toObject().value(QLatin1String("id")).toString();
}

void ModelHarness::clearKeychain()
{
    for (const char *account : allAccounts)
        QCoro::waitFor(KeychainStore::remove(QString::fromLatin1(account)));
}

std::optional<QString> ModelHarness::keychainValue(const char *account)
{
    return QCoro::waitFor(KeychainStore::read(QString::fromLatin1(account)));
}

void ModelHarness::storeInKeychain(const QString &value, const char *account)
{
    QCoro::waitFor(KeychainStore::save(value, QString::fromLatin1(account)));
}
