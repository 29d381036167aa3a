#include "KeychainStore.h"
#include "Settle.h"
#include "TarnApiClient.h"
#include "TarnApiError.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>

// With no Secret Service to talk to, a read fails with a line that says what
// to do, the store's own words going to the log only (it never passes for
// "nothing stored"); saves fail with the store's error code in the text, and
// deletes stay silent.
class TestKeychainUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before any keychain call: the bus address is read once per process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarn-test-bus");
    }

    void readFailsWithALineForPeople()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^reading \"session_cookie\" failed with code [1-9]")));
        const auto read = settle(KeychainStore::read(QStringLiteral("session_cookie")));
        QVERIFY2(read.failure, "the read passed for an answer without a Secret Service");
        QCOMPARE(read.failure->kind, std::optional(TarnApiError::Kind::KeychainError));
        static const QRegularExpression text(
            QStringLiteral("^Could not (open|reach) your keyring\\. [^.:()]+, then choose Refresh\\.$"));
        QVERIFY2(text.match(read.failure->text).hasMatch(), qPrintable(read.failure->text));
    }

    // Not "Session expired": the client cannot tell, and says why.
    void authenticatedRequestReportsTheKeychain()
    {
        TarnApiClient::Options options;
        options.origin = QStringLiteral("http://127.0.0.1:9");
        TarnApiClient client(options);
        const auto overview = settle(client.fetchOverview());
        QVERIFY(overview.failure);
        QCOMPARE(overview.failure->kind, std::optional(TarnApiError::Kind::KeychainError));
        QVERIFY(settle(client.hasStoredSession()).failure);
    }

    void deleteIsSilent()
    {
        // Sign-out goes on when the store cannot be reached: nothing may be thrown.
        QVERIFY_THROWS_NO_EXCEPTION(QCoro::waitFor(KeychainStore::remove(QStringLiteral("session_cookie"))));
    }

    void saveReportsTheErrorCode()
    {
        const auto saved = settle(KeychainStore::save(QStringLiteral("value"), QStringLiteral("session_cookie")));
        QVERIFY2(saved.failure, "the save succeeded without a Secret Service");
        QCOMPARE(saved.failure->kind, std::optional(TarnApiError::Kind::KeychainError));
        static const QRegularExpression text(QStringLiteral("^Keychain write failed \\(-?[1-9][0-9]*\\)\\.$"));
        QVERIFY2(text.match(saved.failure->text).hasMatch(), qPrintable(saved.failure->text));
    }
};

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "tst_keychain_unavailable.moc"
