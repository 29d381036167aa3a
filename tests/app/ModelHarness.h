#pragma once

#include "FakeClock.h"
#include "FakeWgQuick.h"
#include "SimulatorProcess.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Everything one model test runs against: the simulator over real HTTP, the
// real Secret Service (emptied of TARN's items), a fresh home folder and
// settings file, a fake wg-quick and root helper run directly as root, and a
// notice clock the test moves itself.
class ModelHarness
{
public:
    struct Options {
        bool wgQuickInstalled = true;
        QString interfaceName = QStringLiteral("tarntest0");
        // Whether it is there, which the fake helper's next report then
        // shows too; empty means whatever the fake helper holds.
        std::function<bool(const QString &)> interfacePresent;
        std::chrono::milliseconds pollInterval = std::chrono::hours(1);
        // Otherwise the model's own timer, with this duration.
        bool fakeNoticeClock = true;
        std::chrono::milliseconds noticeDuration = std::chrono::seconds(3);
        std::function<void(const QUrl &)> openUrl;
        // The tunnel's byte counters; empty means the real interface's.
        WireGuardController::CounterReader readCounters;
        std::chrono::milliseconds replyThreshold = ReplyWatch::usualThreshold;
        // As the tray app: connect at start when the setting asks for it.
        bool connectsAtStart = false;
    };

    ModelHarness();
    ~ModelHarness();

    // Builds the model and waits until its start-up sequence has run.
    std::unique_ptr<TarnAppModel> startModel(const Options &options);
    std::unique_ptr<TarnAppModel> startModel() { return startModel(Options()); }
    // Builds the model without waiting for anything.
    std::unique_ptr<TarnAppModel> makeModel(const Options &options);
    // The same, in memory the test owns and can watch after the model is gone.
    TarnAppModel *makeModelAt(void *storage, const Options &options);

    SimulatorProcess &sim() { return *m_sim; }
    FakeWgQuick &wgQuick() { return m_wgQuick; }
    FakeClock &clock() { return m_clock; }
    QSettings &settings() { return *m_settings; }
    QString configPath() const;

    // The service requests received since the last call, as "METHOD path".
    QStringList takeRequests();

    // An account at the service whose session the keychain holds, as after
    // an earlier sign-in: {"account_number", "token_hint", "session_token"}.
    QJsonObject storeSignedInAccount();
    // A session as sign-in keeps it: with the simulator's origin.
    void storeSession(const QString &session);

    // Registers a device for the account from "another machine", straight
    // over HTTP with the given session; returns its id (empty on failure).
    QString registerDeviceElsewhere(const QString &session, const QString &regionId);

    static void clearKeychain();
    static std::optional<QString> keychainValue(const char *account);
    static void storeInKeychain(const QString &value, const char *account);

private:
    TarnAppModel::Dependencies modelDependencies(const Options &options);

    QTemporaryDir m_home;
    QByteArray m_previousHome;
    std::unique_ptr<SimulatorProcess> m_sim;
    std::shared_ptr<QSettings> m_settings;
    FakeWgQuick m_wgQuick;
    FakeClock m_clock;
    qsizetype m_requestsTaken = 0;
};
