#include "KeychainStore.h"
#include "Settle.h"
#include "TarnApiError.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>

// With no Secret Service to talk to, reads give nothing, deletes stay
// silent and saves fail with the store's error code in the text.
class TestKeychainUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before any keychain call: the bus address is read once per process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarn-test-bus");
    }

    void readGivesNothing()
    {
        QCOMPARE(QCoro::waitFor(KeychainStore::read(QStringLiteral("session_cookie"))), std::nullopt);
    }

    void deleteIsSilent() { QCoro::waitFor(KeychainStore::remove(QStringLiteral("session_cookie"))); }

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
