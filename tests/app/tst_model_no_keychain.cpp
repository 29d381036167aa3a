#include "ModelHarness.h"
#include "TarnAppModel.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// The model in a session without a Secret Service: the keychain's failures
// are said in a line that says what to do, never taken for "signed out", and
// a new account number is shown although it could not be kept.
class ModelNoKeychainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before any keychain call: the bus address is read once per process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarn-test-bus");
    }

    void startUpSaysTheKeychainFailed()
    {
        ModelHarness harness;
        auto model = harness.startModel({});
        QVERIFY(!model->isSignedIn());
        QVERIFY(model->keychainUnreadable());
        static const QRegularExpression text(
            u"^Could not (open|reach) your keyring\\. [^.:()]+, then choose Refresh\\.$"_s);
        QVERIFY2(text.match(model->errorMessage().value_or(QString())).hasMatch(),
                 qPrintable(model->errorMessage().value_or(u"no error shown"_s)));
        QCOMPARE(harness.takeRequests(), QStringList { u"GET /api/vpn/regions"_s });
    }

    void newAccountNumberShownWhenNotSaved()
    {
        ModelHarness harness;
        auto model = harness.startModel({});
        harness.takeRequests();
        QCoro::waitFor(model->createAnonymousAccount());

        const auto number = model->newlyGeneratedToken();
        QVERIFY(number);
        static const QRegularExpression digits(u"^[0-9]{4}-[0-9]{4}-[0-9]{4}-[0-9]{4}$"_s);
        QVERIFY2(digits.match(*number).hasMatch(), qPrintable(*number));
        const QString error = model->errorMessage().value_or(QString());
        QVERIFY2(error.startsWith(u"Account created, but it was not saved on this computer (Keychain write failed ("_s),
                 qPrintable(error));
        QVERIFY(error.endsWith(u"Write the number down and sign in with it."_s));
        QVERIFY(!model->isSignedIn());
        QVERIFY(!model->isSubmittingAuth());
        QCOMPARE(harness.takeRequests(), QStringList { u"POST /api/auth/anonymous"_s });
    }
};

QTEST_GUILESS_MAIN(ModelNoKeychainTest)
#include "tst_model_no_keychain.moc"
