#include "KeychainStore.h"
#include "SecretServiceCalls.h"
#include "SessionCookie.h"
#include "Settle.h"
#include "SimulatorProcess.h"
#include "TarnApiClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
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

// The keychain as another process sees it (keychain-peer, with a memory of
// its own): "save" and "remove" change it, "read" gives the stored value.
std::optional<QString> peer(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(KEYCHAIN_PEER), arguments);
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit) {
        qWarning() << "keychain-peer did not finish:" << process.errorString();
        return std::nullopt;
    }
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        qWarning().noquote() << "keychain-peer:" << errors;
    if (process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<QString> peerRead(const QString &account)
{
    return peer({ QStringLiteral("read"), account });
}

bool peerSave(const QString &account, const QString &value)
{
    return peer({ QStringLiteral("save"), account, value }).has_value();
}

std::optional<QString> read(const QString &account)
{
    return QCoro::waitFor(KeychainStore::read(account));
}

void save(const QString &value, const QString &account)
{
    QCoro::waitFor(KeychainStore::save(value, account));
}

QString cookieOf(const QJsonValue &request)
{
    return request.toObject().value(QLatin1String("headers")).toObject().value(QLatin1String("cookie")).toString();
}

QStringList overviewCookies(const SimulatorProcess &sim)
{
    QStringList cookies;
    for (const QJsonValue &request : sim.requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview")))
        cookies.append(cookieOf(request));
    return cookies;
}

QString sessionCookie(const QString &session)
{
    return QString::fromLatin1(SessionCookie::name) + u'=' + session;
}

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

    // An account no earlier test of this process has touched.
    QString freshAccount()
    {
        static int made = 0;
        const QString account = QStringLiteral("tst_keychain_cache_%1").arg(++made);
        peer({ QStringLiteral("remove"), account });
        return account;
    }

    void cleanup()
    {
        sim.reset();
        home.reset();
        for (const char *account : allAccounts)
            QCoro::waitFor(KeychainStore::remove(QString::fromLatin1(account)));
    }

    // The first read asks the store; later ones are answered from memory, so
    // another process's change shows only after a restart.
    void secondReadAsksNothing()
    {
        SecretServiceCalls calls;
        if (!calls.problem().isEmpty())
            QSKIP(qPrintable(calls.problem()));
        const QString account = freshAccount();
        QVERIFY(peerSave(account, QStringLiteral("one")));
        calls.take();

        QCOMPARE(read(account), QStringLiteral("one"));
        QVERIFY(!calls.take().isEmpty());
        QVERIFY(peerSave(account, QStringLiteral("two")));
        calls.take();
        QCOMPARE(read(account), QStringLiteral("one"));
        QCOMPARE(calls.take(), QStringList());

        // This process's own changes are what it reads back, also a removal.
        save(QStringLiteral("three"), account);
        calls.take();
        QCOMPARE(read(account), QStringLiteral("three"));
        QCoro::waitFor(KeychainStore::remove(account));
        calls.take();
        QCOMPARE(read(account), std::nullopt);
        QCOMPARE(calls.take(), QStringList());
        QCOMPARE(peerRead(account), std::nullopt);
    }

    // Saving the value already held writes nothing, even when another
    // process has changed the item since; a new value is written.
    void unchangedSaveWritesNothing()
    {
        SecretServiceCalls calls;
        if (!calls.problem().isEmpty())
            QSKIP(qPrintable(calls.problem()));
        const QString account = freshAccount();
        save(QStringLiteral("one"), account);
        QVERIFY(peerSave(account, QStringLiteral("two")));
        calls.take();

        save(QStringLiteral("one"), account);
        QCOMPARE(calls.take(), QStringList());
        QCOMPARE(peerRead(account), QStringLiteral("two"));

        save(QStringLiteral("three"), account);
        QCOMPARE(calls.take().count(QStringLiteral("CreateItem")), 1);
        QCOMPARE(peerRead(account), QStringLiteral("three"));
        QCoro::waitFor(KeychainStore::remove(account));
    }

    // The session is kept in memory too. When the service refuses it, it is
    // read again: a session another process signed in with meanwhile gets
    // the request once more; otherwise the refusal stands, and the next
    // request still asks the keychain.
    void refusedSessionIsReadAgain_data()
    {
        QTest::addColumn<bool>("signedInElsewhere");
        QTest::newRow("another process signed in since") << true;
        QTest::newRow("nobody signed in since") << false;
    }

    void refusedSessionIsReadAgain()
    {
        QFETCH(bool, signedInElsewhere);
        const QString cookieAccount = QString::fromLatin1(KeychainStore::Account::sessionCookie);
        const auto client = makeClient();
        const QJsonObject mine = sim->createAccount();
        const QString myNumber = mine.value(QLatin1String("account_number")).toString();
        QVERIFY(settle(client->loginWithToken(myNumber)).value);
        const QString mySession = *read(cookieAccount);
        const QString theirSession = sim->createAccount().value(QLatin1String("session_token")).toString();
        QVERIFY(!theirSession.isEmpty());

        if (signedInElsewhere)
            QVERIFY(peerSave(cookieAccount, theirSession));
        // Still the session this process knows.
        QVERIFY(settle(client->fetchOverview()).value);
        QCOMPARE(overviewCookies(*sim), QStringList { sessionCookie(mySession) });
        sim->clearRequestLog();

        sim->expireSessions(myNumber);
        const auto refused = settle(client->fetchOverview());
        if (signedInElsewhere) {
            QVERIFY(refused.value);
            QCOMPARE(overviewCookies(*sim), (QStringList { sessionCookie(mySession), sessionCookie(theirSession) }));
        } else {
            QVERIFY(refused.failure);
            QCOMPARE(refused.failure->kind, std::optional(TarnApiError::Kind::Unauthorized));
            QCOMPARE(overviewCookies(*sim), QStringList { sessionCookie(mySession) });
            QVERIFY(peerSave(cookieAccount, theirSession));
        }
        sim->clearRequestLog();

        QVERIFY(settle(client->fetchOverview()).value);
        QCOMPARE(overviewCookies(*sim), QStringList { sessionCookie(theirSession) });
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
        const auto first = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(first.value);
        QVERIFY(settle(client->fetchOverview()).value);
        // A connect from a new process (tarnctl) knows no key yet; a fresh
        // one is written without reading the old one first.
        KeychainStore::forget(QString::fromLatin1(KeychainStore::Account::wgPrivateKey));
        calls.take();

        const auto second = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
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
