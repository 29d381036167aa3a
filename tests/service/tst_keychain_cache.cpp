#include "KeychainStore.h"
#include "SecretServiceCalls.h"
#include "Settle.h"
#include "SimulatorProcess.h"
#include "TarnApiClient.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the client asks of the session's Secret Service (scripts/with-keyring.sh)
// against tarn-sim: each stored value is read once per process and written
// only when it changes.
namespace {

const char *const allAccounts[] = { KeychainStore::Account::sessionCookie,    KeychainStore::Account::sessionOrigin,
                                    KeychainStore::Account::accountTokenHint, KeychainStore::Account::wgPrivateKey,
                                    KeychainStore::Account::wgDeviceId,       KeychainStore::Account::wgRegionId };

} // namespace

class TestKeychainCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<QTemporaryDir> home;

    std::unique_ptr<TarnApiClient> makeClient() const
    {
        TarnApiClient::Options options;
        options.origin = sim->baseUrl();
        options.homePath = home->path();
        return std::make_unique<TarnApiClient>(options);
    }

private slots:
    void init()
    {
        for (const char *account : allAccounts)
            QCoro::waitFor(KeychainStore::remove(QString::fromLatin1(account)));
        home = std::make_unique<QTemporaryDir>();
        sim = std::make_unique<SimulatorProcess>();
        QVERIFY2(sim->isRunning(), "tarn-sim did not start");
    }

    void cleanup()
    {
        sim.reset();
        home.reset();
        for (const char *account : allAccounts)
            QCoro::waitFor(KeychainStore::remove(QString::fromLatin1(account)));
    }

    // A connect after start-up: register a device in the same region, retire
    // the one before, reload the overview. Only the new key and device id
    // change, so only they are written, and nothing is read again.
    void connectWritesOnlyWhatChanged()
    {
        SecretServiceCalls calls;
        if (!calls.problem().isEmpty())
            QSKIP(qPrintable(calls.problem()));
        const auto client = makeClient();
        const QString number = sim->createAccount().value(QLatin1String("account_number")).toString();
        QVERIFY(settle(client->loginWithToken(number)).value);
        // What the model does at start-up, then a first connect.
        QVERIFY(settle(client->hasStoredSession()).value.value_or(false));
        QVERIFY(settle(client->storedTokenHint()).value);
        QVERIFY(settle(client->storedDeviceId()).value);
        QVERIFY(settle(client->storedRegionId()).value);
        QVERIFY(settle(client->fetchOverview()).value);
        const auto first = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt, false));
        QVERIFY(first.value);
        QVERIFY(settle(client->fetchOverview()).value);
        calls.take();

        const auto second = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt, false));
        QVERIFY(second.value);
        QVERIFY(settle(client->deleteDevice(first.value->response.device.id)).value);
        QVERIFY(settle(client->fetchOverview()).value);
        const QStringList methods = calls.take();

        qInfo().noquote() << "Secret Service calls for one connect:" << methods.size() << methods.join(u' ');
        QCOMPARE(methods.count(QStringLiteral("CreateItem")), 2);
        QCOMPARE(methods.count(QStringLiteral("SearchItems")), 0);
        QCOMPARE(methods.count(QStringLiteral("GetSecrets")), 0);
    }
};

QTEST_GUILESS_MAIN(TestKeychainCache)
#include "tst_keychain_cache.moc"
