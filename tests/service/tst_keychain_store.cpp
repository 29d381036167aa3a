/*
 * Runs KeychainStore, and the TarnApiClient calls that depend on it, against a live Secret
 * Service, waiting for each coroutine to end so that a test reads as plain sequential code. The
 * store tests use one account name of their own, cleared around each test by init() and cleanup().
 * The client tests have to use the real account names, so they save what they need first, build a
 * client on a local origin, and remove their entries themselves. Where a failure is the expected
 * result, settle() takes the place of waitFor, so that the error can be looked at.
 */
#include "KeychainStore.h"
#include "Settle.h"
#include "TarnApiClient.h"
#include "TarnApiError.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <qt6keychain/keychain.h>

// Runs against the Secret Service of the session (scripts/with-keyring.sh).
class TestKeychainStore : public QObject
{
    Q_OBJECT

    const QString account = QStringLiteral("tst_keychain_store");

    // QCoro::waitFor runs an event loop until the task ends and rethrows what the task threw. A
    // keychain failure in one of these three helpers therefore fails the running test instead of
    // passing for a missing value.
    static std::optional<QString> read(const QString &name) { return QCoro::waitFor(KeychainStore::read(name)); }
    static void save(const QString &value, const QString &name) { QCoro::waitFor(KeychainStore::save(value, name)); }
    static void remove(const QString &name) { QCoro::waitFor(KeychainStore::remove(name)); }

    // Nothing listens there: these tests never reach a service.
    const QString localOrigin = QStringLiteral("http://127.0.0.1:9");
    TarnApiClient::Options localClient() const
    {
        TarnApiClient::Options options;
        options.origin = localOrigin;
        // The client gets the temporary directory as its home, not the home of whoever runs the
        // tests.
        options.homePath = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        return options;
    }

private slots:
    // Qt Test calls this before each data row as well as each plain test, so a row never sees the
    // value of the row before. It relies on remove() accepting an account that holds nothing.
    void init() { remove(account); }
    void cleanup() { remove(account); }

    void neverWrittenReadsAsNothing() { QCOMPARE(read(account), std::nullopt); }

    void saveThenRead_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("s3ss10n");
        // QString compares null and empty text as equal, so this row shows that an entry with
        // empty text differs from no entry, not that a null string stays null.
        QTest::newRow("empty text") << QString();
        QTest::newRow("blanks and line breaks kept") << QStringLiteral("  a b\n");
        QTest::newRow("non-ASCII") << QStringLiteral("Gerät – 東京 🚀");
        QTest::newRow("base64 key") << QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
    }

    void saveThenRead()
    {
        QFETCH(QString, value);
        save(value, account);
        QCOMPARE(read(account), std::optional<QString>(value));
    }

    // The item sits in the Secret Service itself, under the service name and
    // the account, and an update keeps it a single item.
    void itemInTheSecretService()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        // findExecutable gives an empty string when the tool is not on the path; the test is then
        // skipped, not failed.
        if (tool.isEmpty())
            QSKIP("secret-tool (libsecret-tools) is not installed");
        save(QStringLiteral("first"), account);
        // Had the second save added an item instead of replacing the first, the search with --all
        // would list two secrets and the count below would be 2.
        save(QStringLiteral("second"), account);
        QProcess lookup;
        lookup.start(tool,
                     { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                       QString::fromLatin1(KeychainStore::serviceName), QStringLiteral("user"), account });
        QVERIFY(lookup.waitForFinished());
        // Both streams are joined, so the checks do not depend on which of them the tool prints an
        // item to.
        const QString out = QString::fromUtf8(lookup.readAllStandardOutput() + lookup.readAllStandardError());
        QCOMPARE(out.count(QStringLiteral("secret = ")), 1);
        QVERIFY2(out.contains(QStringLiteral("secret = second\n")), qPrintable(out));
    }

    void saveAgainUpdatesInPlace()
    {
        save(QStringLiteral("first"), account);
        save(QStringLiteral("second"), account);
        // This reads through the store, which may answer from memory, so it covers what callers
        // see; itemInTheSecretService() covers the item itself.
        QCOMPARE(read(account), std::optional<QString>(QStringLiteral("second")));
    }

    void deleteTwiceIsSilent()
    {
        save(QStringLiteral("value"), account);
        remove(account);
        QCOMPARE(read(account), std::nullopt);
        // The account is already empty here. An exception from this call would leave waitFor and
        // fail the test.
        remove(account);
        QCOMPARE(read(account), std::nullopt);
    }

    void accountsAreSeparate()
    {
        // The second name starts with the whole of the first, so a lookup by prefix would mix the
        // two up.
        const QString other = account + QStringLiteral("_other");
        save(QStringLiteral("one"), account);
        save(QStringLiteral("two"), other);
        // This also serves as the clean-up for the second account, which cleanup() does not know.
        remove(other);
        QCOMPARE(read(account), std::optional<QString>(QStringLiteral("one")));
        QCOMPARE(read(other), std::nullopt);
    }

    // What the model reads at start-up and what clearing leaves behind.
    void storedStateThroughTheClient()
    {
        using namespace KeychainStore::Account;
        const auto name = [](const char *n) { return QString::fromLatin1(n); };
        TarnApiClient client(localClient());
        // The stored origin is the one localClient() gives the client, so the session belongs to
        // the service this client talks to.
        save(localOrigin, name(sessionOrigin));
        save(QStringLiteral("cookie"), name(sessionCookie));
        save(QStringLiteral("1234…7890"), name(accountTokenHint));
        save(QStringLiteral("key"), name(wgPrivateKey));
        save(QStringLiteral("dev_1"), name(wgDeviceId));
        save(QStringLiteral("sg"), name(wgRegionId));

        QCOMPARE(QCoro::waitFor(client.hasStoredSession()), true);
        QCOMPARE(QCoro::waitFor(client.storedTokenHint()), std::optional<QString>(QStringLiteral("1234…7890")));
        QCOMPARE(QCoro::waitFor(client.storedDeviceId()), std::optional<QString>(QStringLiteral("dev_1")));
        QCOMPARE(QCoro::waitFor(client.storedRegionId()), std::optional<QString>(QStringLiteral("sg")));

        QCoro::waitFor(client.clearStoredSession());
        QCOMPARE(QCoro::waitFor(client.hasStoredSession()), false);
        QCOMPARE(read(name(sessionCookie)), std::nullopt);
        QCOMPARE(read(name(sessionOrigin)), std::nullopt);
        QCOMPARE(read(name(accountTokenHint)), std::nullopt);
        QCOMPARE(read(name(wgDeviceId)), std::nullopt);
        QCOMPARE(read(name(wgRegionId)), std::nullopt);
        // Clearing the session takes the device and region ids with it but must leave the private
        // key. The key is then removed by hand, since cleanup() clears only the test's own
        // account.
        QCOMPARE(read(name(wgPrivateKey)), std::optional<QString>(QStringLiteral("key")));
        remove(name(wgPrivateKey));
    }

    // A value the keychain holds but cannot hand over as text is an error with
    // its own words: never "nothing stored", so nobody is signed out for it.
    void unreadableSessionIsAKeychainError()
    {
        const QString session = QString::fromLatin1(KeychainStore::Account::sessionCookie);
        save(localOrigin, QString::fromLatin1(KeychainStore::Account::sessionOrigin));
        QKeychain::WritePasswordJob write(QString::fromLatin1(KeychainStore::serviceName));
        // The job lives on the stack and its error() is read after it has finished, so it must not
        // delete itself.
        write.setAutoDelete(false);
        write.setKey(session);
        // The bytes 0xFF and 0xFE never occur in UTF-8, so this value cannot be decoded as text.
        write.setBinaryData(QByteArray("\xff\xfe\x80", 3));
        write.start();
        // The finished signal is declared in the base class, hence the cast. The wait is needed
        // because start() returns before the write is done.
        QCoro::waitFor(qCoro(static_cast<QKeychain::Job *>(&write), &QKeychain::Job::finished));
        QCOMPARE(write.error(), QKeychain::NoError);
        // Written past the store, which would otherwise answer from memory.
        KeychainStore::forget(session);

        // This local hides the helper of the same name, which would let the exception escape. The
        // kind and the wording are checked from the failure.
        const auto read = settle(KeychainStore::read(session));
        QVERIFY(read.failure);
        QCOMPARE(read.failure->kind, std::optional(TarnApiError::Kind::KeychainError));
        QCOMPARE(read.failure->text, QStringLiteral("Keychain read failed: the stored session_cookie is not text."));

        TarnApiClient client(localClient());
        const auto overview = settle(client.fetchOverview());
        QVERIFY(overview.failure);
        QCOMPARE(overview.failure->kind, std::optional(TarnApiError::Kind::KeychainError));
        // The question itself has to fail here: an answer of false would look like a signed-out
        // user.
        QVERIFY(settle(client.hasStoredSession()).failure);
        remove(session);
        remove(QString::fromLatin1(KeychainStore::Account::sessionOrigin));
    }

    void hasStoredSession_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("has");
        QTest::newRow("nothing stored") << std::optional<QString>() << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        // A cookie of blanks alone counts as no session, whereas blanks around real text, as in
        // the next row, do not matter.
        QTest::newRow("blanks and line breaks") << std::optional<QString>(QStringLiteral(" \n\t")) << false;
        QTest::newRow("a value") << std::optional<QString>(QStringLiteral(" v ")) << true;
    }

    void hasStoredSession()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, has);
        const QString name = QString::fromLatin1(KeychainStore::Account::sessionCookie);
        const QString origin = QString::fromLatin1(KeychainStore::Account::sessionOrigin);
        remove(name);
        // The origin is stored for all rows, so the cookie alone decides the outcome.
        save(localOrigin, origin);
        // An unset optional leaves the entry absent, while an optional holding empty text still
        // writes one. The first two rows differ only in this.
        if (stored)
            save(*stored, name);
        TarnApiClient client(localClient());
        QCOMPARE(QCoro::waitFor(client.hasStoredSession()), has);
        remove(name);
        remove(origin);
    }
};

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
