/*
 * Drives the account side of the model against the simulated service: number formatting, sign-in,
 * account creation, sign-out and the calls and properties the panel uses. The tests that compare
 * change lines first bring a model into its starting state, then drain the request log and attach
 * a ChangeRecorder, so that what start-up did is not counted. After one action they compare the
 * exact order of published changes, the requests sent and what the keychain holds.
 */
#include "ChangeRecorder.h"
#include "KeychainStore.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString expired = u"Session expired. Sign in again."_s;
const QString enterAll = u"Enter all 16 digits."_s;

// Drops the grouping, so that the checks count digits and do not depend on the separators used.
QString digitsOf(const QString &text)
{
    QString digits;
    for (QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits;
}

// The same digits in another script with contiguous digits (fullwidth: U+FF10).
QString inScript(const QString &asciiDigits, char16_t zero)
{
    // Each digit keeps its distance from zero: '5' with U+FF10 gives U+FF15. The input must be
    // ASCII digits, and one char16_t per digit cannot reach scripts beyond the basic plane.
    QString converted;
    for (QChar c : asciiDigits)
        converted.append(QChar(char16_t(zero + (c.unicode() - u'0'))));
    return converted;
}

QString sentAccountToken(const QJsonArray &requests)
{
    // The log holds the body as text inside its own JSON, so it is parsed a second time here. With
    // no request, or a body that is not JSON, the result is empty and the caller's comparison
    // fails.
    if (requests.isEmpty())
        return {};
    const QByteArray body = requests.last().toObject().value("body"_L1).toString().toUtf8();
    return QJsonDocument::fromJson(body).object().value("account_token"_L1).toString();
}

} // namespace

// Qt Test calls these slots by name and runs a test once for each row of the slot with the same
// name plus "_data". Tests that need a model build their own harness, so none relies on an account
// or keychain entry left by another.
class ModelAccountTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatToken_data();
    void formatToken();
    void signInSendsGroupedNumber_data();
    void signInSendsGroupedNumber();
    void signInNeedsSixteenDigits_data();
    void signInNeedsSixteenDigits();
    void authFailureOnlyShowsText_data();
    void authFailureOnlyShowsText();
    void accountCreationShowsNumberOnce();
    void signOut_data();
    void signOut();
    void panelActionsAndQmlReads();
};

void ModelAccountTest::formatToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("formatted");

    QTest::newRow("spaced groups") << u"1234 5678 9012 3456"_s << u"1234-5678-9012-3456"_s;
    QTest::newRow("five digits") << u"12345"_s << u"1234-5"_s;
    // A dash comes only with the digit that follows it: "1234" has none, while "12345" becomes
    // "1234-5".
    QTest::newRow("four digits") << u"1234"_s << u"1234"_s;
    QTest::newRow("no digits") << u"abcd -"_s << u""_s;
    QTest::newRow("empty") << u""_s << u""_s;
    // The first sixteen digits are kept, so the trailing 7890 falls away.
    QTest::newRow("twenty digits") << u"12345678901234567890"_s << u"1234-5678-9012-3456"_s;
    QTest::newRow("letters and dashes dropped") << u"a1b2-c3_d4 e5"_s << u"1234-5"_s;
    // Digits stay in the script they were typed in; just the inserted dash is ASCII.
    QTest::newRow("fullwidth") << inScript(u"12345"_s, u'\uFF10')
                               << inScript(u"1234"_s, u'\uFF10') + u"-"_s + inScript(u"5"_s, u'\uFF10');
    QTest::newRow("arabic-indic") << inScript(u"0123"_s, u'\u0660') << inScript(u"0123"_s, u'\u0660');
    // Numbers that are not decimal digits still have a numeric value.
    QTest::newRow("fraction and roman numeral") << u"1\u00BD2\u2163"_s << u"1\u00BD2\u2163"_s;
    // Beyond the basic plane a digit is one character, not two.
    QTest::newRow("mathematical digits") << u"\U0001D7CE\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2"_s
                                         << u"\U0001D7CE\U0001D7CF\U0001D7D0\U0001D7D1-\U0001D7D2"_s;
}

void ModelAccountTest::formatToken()
{
    QFETCH(QString, text);
    QFETCH(QString, formatted);
    QCOMPARE(TarnAppModel::format16DigitToken(text), formatted);
}

void ModelAccountTest::signInSendsGroupedNumber_data()
{
    // Rows name a spelling and not a number, because the number is known only once the simulator
    // has created the account.
    QTest::addColumn<QString>("spelling");
    QTest::newRow("dashes") << u"dashes"_s;
    QTest::newRow("spaces") << u"spaces"_s;
    QTest::newRow("bare") << u"bare"_s;
    QTest::newRow("fullwidth") << u"fullwidth"_s;
}

void ModelAccountTest::signInSendsGroupedNumber()
{
    QFETCH(QString, spelling);
    ModelHarness harness;
    const QJsonObject account = harness.sim().createAccount();
    const QString digits = digitsOf(account.value("account_number"_L1).toString());
    QCOMPARE(digits.size(), 16);
    const QString hint = account.value("token_hint"_L1).toString();

    QString typed;
    QString grouped = TarnAppModel::format16DigitToken(digits);
    if (spelling == u"dashes"_s) {
        typed = grouped;
    } else if (spelling == u"spaces"_s) {
        // Surrounding blanks and a line end, as a pasted number may have them, must not reach the
        // service.
        typed = u"  "_s + QString(grouped).replace(u'-', u' ') + u"\n"_s;
    } else if (spelling == u"bare"_s) {
        typed = digits;
    } else {
        // Fullwidth digits are expected on the wire as typed, merely grouped: they are not turned
        // into ASCII, and the sign-in still has to succeed.
        typed = inScript(digits, u'\uFF10');
        grouped = TarnAppModel::format16DigitToken(typed);
    }

    auto model = harness.startModel();
    // A banner left by an earlier attempt is cleared when the request starts.
    QCoro::waitFor(model->signIn(u"12"_s));
    // Start-up requests are dropped here. The two-digit attempt sent none, as it fails the digit
    // check first.
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->signIn(typed));

    // takeRequests moves the harness's own mark and clears nothing at the simulator, so the body
    // can still be looked up there.
    QCOMPARE(sentAccountToken(harness.sim().requestsTo(u"POST"_s, u"/api/auth/token-login"_s)), grouped);
    QCOMPARE(harness.takeRequests(), (QStringList { u"POST /api/auth/token-login"_s, u"GET /api/vpn/overview"_s }));
    // The old banner goes before the signed-in state changes. isSubmittingAuth stays true until
    // the overview has loaded, which is why the isLoading pair lies inside it.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isSubmittingAuth=true"_s,
                      u"errorMessage=absent"_s,
                      u"isSignedIn=true"_s,
                      u"tokenHint="_s + hint,
                      u"toastMessage=Signed in."_s,
                      u"isLoading=true"_s,
                      u"apiPerk=none"_s,
                      u"isLoading=false"_s,
                      u"isSubmittingAuth=false"_s,
                  }));
    QVERIFY(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie).has_value());
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::accountTokenHint), hint);
}

void ModelAccountTest::signInNeedsSixteenDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("15 digits") << u"1234-5678-9012-345"_s;
    // Formatting would cut this down to a well-formed sixteen, so the digits have to be counted
    // before they are grouped.
    QTest::newRow("17 digits") << u"1234 5678 9012 3456 7"_s;
    QTest::newRow("nothing") << u""_s;
    // Digits of other scripts count as digits, and fifteen of them are still one too few.
    QTest::newRow("15 fullwidth") << inScript(u"123456789012345"_s, u'\uFF10');
}

void ModelAccountTest::signInNeedsSixteenDigits()
{
    QFETCH(QString, typed);
    ModelHarness harness;
    auto model = harness.startModel();
    // An earlier banner, from a sign-in the service refused.
    QCoro::waitFor(model->signIn(u"9999 9999 9999 9999"_s));
    QVERIFY(model->errorMessage().has_value());
    // The earlier banner must carry another text, or putting up enterAll would change nothing and
    // the recorder would have no line to show.
    QVERIFY(model->errorMessage() != enterAll);
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->signIn(typed));

    // The old text is replaced directly, with no "absent" in between, and isSubmittingAuth never
    // turns true because the number is turned down before submitting begins.
    COMPARE_LINES(recorder.take(), QStringList { u"errorMessage="_s + enterAll });
    QCOMPARE(harness.takeRequests(), QStringList());
    QVERIFY(!model->isSubmittingAuth());
}

void ModelAccountTest::authFailureOnlyShowsText_data()
{
    QTest::addColumn<bool>("createAccount");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    // The status picks the simulator's own answer in the test, so the empty body of this row is
    // never queued.
    QTest::newRow("sign-in refused") << false << 404 << QByteArray()
                                     << u"No account with this number. Check the 16 digits."_s;
    QTest::newRow("sign-in unauthorized") << false << 401 << QByteArray("{}") << expired;
    // The "detail" text of the reply becomes the banner word for word, whereas the 401 rows expect
    // a fixed text.
    QTest::newRow("creation failed") << true << 503 << QByteArray(R"({"detail":"Sign-ups paused."})")
                                     << u"Sign-ups paused."_s;
    QTest::newRow("creation unauthorized") << true << 401 << QByteArray("{}") << expired;
}

// Sign-in and account creation show a refused session as text only: the
// user stays signed in and the stored session stays.
void ModelAccountTest::authFailureOnlyShowsText()
{
    QFETCH(bool, createAccount);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    ModelHarness harness;
    // Starting signed in gives the failure something to lose: the checks at the end would mean
    // nothing without a session.
    harness.storeSignedInAccount();
    auto model = harness.startModel();
    QVERIFY(model->isSignedIn());
    harness.takeRequests();
    const QString path = createAccount ? u"/api/auth/anonymous"_s : u"/api/auth/token-login"_s;
    // The 404 comes from the service itself: an unknown number.
    if (status != 404)
        harness.sim().queueReply(u"POST"_s, path, status, body);
    ChangeRecorder recorder(model.get());

    if (createAccount)
        QCoro::waitFor(model->createAnonymousAccount());
    else
        QCoro::waitFor(model->signIn(u"9999-9999-9999-9999"_s));

    // The full list also rules out lines that are not there: no isSignedIn=false, and no
    // isLoading, as a failed attempt fetches no overview.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isSubmittingAuth=true"_s,
                      u"errorMessage="_s + message,
                      u"isSubmittingAuth=false"_s,
                  }));
    QCOMPARE(harness.takeRequests(), QStringList { u"POST "_s + path });
    QVERIFY(model->isSignedIn());
    QVERIFY(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie).has_value());
}

void ModelAccountTest::accountCreationShowsNumberOnce()
{
    ModelHarness harness;
    auto model = harness.startModel();
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->createAnonymousAccount());

    // If the number is absent, the empty string makes the size check below fail instead of reading
    // an empty optional.
    const QString number = model->newlyGeneratedToken().value_or(QString());
    QCOMPARE(digitsOf(number).size(), 16);
    const QString hint = model->tokenHint().value_or(QString());
    // The hint shows the last four digits, so a number ending in 4444 has a hint ending in 4444.
    QVERIFY(hint.endsWith(number.right(4)));
    // The number is published before the overview is requested, so showing it does not wait for
    // that second answer.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isSubmittingAuth=true"_s,
                      u"isSignedIn=true"_s,
                      u"tokenHint="_s + hint,
                      u"newlyGeneratedToken="_s + number,
                      u"toastMessage=Account created. Save 16-digit number."_s,
                      u"isLoading=true"_s,
                      u"apiPerk=none"_s,
                      u"isLoading=false"_s,
                      u"isSubmittingAuth=false"_s,
                  }));
    QCOMPARE(harness.takeRequests(), (QStringList { u"POST /api/auth/anonymous"_s, u"GET /api/vpn/overview"_s }));
    // Only the hint and the session are kept; the number itself never is.
    QVERIFY(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie).has_value());
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::accountTokenHint), hint);

    // The number is shown as the service wrote it, in its grouping.
    const QJsonObject other = harness.sim().createAccount();
    // The number and hint are made up, but the cookie below belongs to a real second account. The
    // overview request therefore succeeds and brings that account's hint, which replaces "…4444".
    const QByteArray reply = QJsonDocument(QJsonObject { { "ok"_L1, true },
                                                         { "account_token"_L1, u"1111-2222-3333-4444"_s },
                                                         { "token_hint"_L1, u"…4444"_s },
                                                         { "user_id"_L1, u"u"_s },
                                                         { "org_id"_L1, u"o"_s } })
                                 .toJson(QJsonDocument::Compact);
    const QByteArray cookie
        = "__Host-tarn_session=" + other.value("session_token"_L1).toString().toLatin1() + "; Path=/; Secure; HttpOnly";
    harness.sim().queueReply(u"POST"_s, u"/api/auth/anonymous"_s, 200, reply, { { "Set-Cookie", cookie } });
    QCoro::waitFor(model->createAnonymousAccount());
    QCOMPARE(model->newlyGeneratedToken(), u"1111-2222-3333-4444"_s);
    // The overview that follows speaks for the session's own account.
    QCOMPARE(model->tokenHint(), other.value("token_hint"_L1).toString());

    // A sign-in forgets the number shown.
    recorder.take();
    // This is the number created first, so the sign-in also shows that it works and brings back
    // the first account's hint. The lines before it were thrown away, so "absent" can only come
    // from here.
    QCoro::waitFor(model->signIn(number));
    QVERIFY(recorder.take().contains(u"newlyGeneratedToken=absent"_s));
    QCOMPARE(model->tokenHint(), hint);
}

void ModelAccountTest::signOut_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("disconnected") << false;
}

void ModelAccountTest::signOut()
{
    QFETCH(bool, connected);
    ModelHarness harness;
    const QJsonObject account = harness.storeSignedInAccount();
    const QString number = account.value("account_number"_L1).toString();
    // Balance and pass get values first; otherwise sign-out would have no change to publish for
    // them.
    harness.sim().creditBalance(number, 3);
    harness.sim().setPass(number, true, 10);
    // A key from an earlier connect, when this run makes none.
    if (!connected)
        ModelHarness::storeInKeychain(u"an-earlier-key"_s, KeychainStore::Account::wgPrivateKey);
    auto model = harness.startModel();
    QCoro::waitFor(model->selectRegion(u"jp"_s));
    if (connected) {
        QCoro::waitFor(model->toggleConnection());
        QVERIFY(model->wireGuard()->state().isConnected());
    }
    // The sheet is opened so that sign-out has a deposit address to forget and a sheet to close.
    QCoro::waitFor(model->toggleDepositSheet());
    QVERIFY(model->usdcDeposit().has_value());
    const QString deviceId = model->activeDeviceId().value_or(QString());
    const QList<VpnRegion> regions = model->regions();
    const QStringList toolRunsBefore = harness.wgQuick().runs();
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->signOut());

    QStringList expected;
    // The tunnel must be down before any account state is dropped, so its lines come first.
    if (connected)
        expected << u"tunnel=disconnecting"_s << u"tunnel=disconnected"_s;
    expected << u"isSignedIn=false"_s << (u"tokenHint=absent"_s) << u"balanceUsd=0"_s << u"balanceMicroUsdc=0"_s
             << u"activePass=absent"_s << u"apiPerk=absent"_s;
    // Without a connect there is no device in the list and no active one, so clearing them
    // publishes nothing.
    if (connected)
        expected << u"devices="_s << u"activeDeviceId=absent"_s;
    expected << u"usdcDeposit=absent"_s << u"showDepositSheet=false"_s << u"toastMessage=Signed out."_s;
    COMPARE_LINES(recorder.take(), expected);

    // Local only: nothing is sent, and the device stays registered.
    QCOMPARE(harness.takeRequests(), QStringList());
    // runs() keeps the whole history, including the "up" of the connect, so the runs from before
    // sign-out are skipped by count.
    const QStringList toolRuns = harness.wgQuick().runs().mid(toolRunsBefore.size());
    QCOMPARE(toolRuns, connected ? QStringList { u"down "_s + harness.configPath() } : QStringList());
    QCOMPARE(harness.sim().devices(number).size(), connected ? 1 : 0);
    if (connected)
        QVERIFY(!deviceId.isEmpty());

    for (const char *gone : { KeychainStore::Account::sessionCookie, KeychainStore::Account::accountTokenHint,
                              KeychainStore::Account::wgDeviceId, KeychainStore::Account::wgRegionId })
        QCOMPARE(ModelHarness::keychainValue(gone), std::nullopt);
    // The private key survives sign-out in both rows: one got it from connecting, the other had it
    // planted above.
    QVERIFY(ModelHarness::keychainValue(KeychainStore::Account::wgPrivateKey).has_value());
    // Connecting wrote the file and sign-out leaves it in place; the disconnected row never had
    // one.
    QCOMPARE(QFile::exists(harness.configPath()), connected);
    QCOMPARE(model->regions(), regions);
    // The stored region entry is gone, yet the running model keeps its selection.
    QCOMPARE(model->selectedRegionId(), u"jp"_s);
    QCOMPARE(model->maxDevices(), 5);
}

// What the panel uses: the start*() actions, the dismiss actions, and the
// properties as QML reads them (absent is undefined, records are gadgets).
void ModelAccountTest::panelActionsAndQmlReads()
{
    ModelHarness harness;
    auto model = harness.startModel();
    QCOMPARE(model->property("tokenHint"), QVariant());
    QCOMPARE(model->property("activePass"), QVariant());
    // The region list is already filled while nobody is signed in.
    const QVariantList regions = model->property("regions").toList();
    QCOMPARE(regions.size(), 6);
    QCOMPARE(regions.at(1).value<VpnRegion>().city, u"Tokyo"_s);

    // Checked before anything is awaited, so the banner is there at once.
    model->startSignIn(u"12"_s);
    QCOMPARE(model->property("errorMessage").toString(), enterAll);
    model->dismissError();
    QCOMPARE(model->property("errorMessage"), QVariant());

    model->startCreateAnonymousAccount();
    // isSignedIn turns true before the overview has loaded, and isSubmittingAuth falls last.
    // Waiting for both makes sure apiPerk is there for the check below.
    QTRY_VERIFY(model->property("isSignedIn").toBool() && !model->isSubmittingAuth());
    QVERIFY(model->property("newlyGeneratedToken").isValid());
    QCOMPARE(model->property("apiPerk").value<ApiPerkStatus>().unlockedTier, u"none"_s);
    model->dismissNewlyGeneratedToken();
    QCOMPARE(model->property("newlyGeneratedToken"), QVariant());
    model->dismissToast();
    QCOMPARE(model->property("toastMessage"), QVariant());

    // Attached before the selection, so the count shows that choosing a region publishes it
    // exactly once.
    QSignalSpy selectedRegion(model.get(), &TarnAppModel::selectedRegionChanged);
    model->startSelectRegion(u"us-east"_s);
    QTRY_COMPARE(model->property("selectedRegion").value<VpnRegion>().city, u"Ashburn"_s);
    QCOMPARE(selectedRegion.count(), 1);

    model->startToggleConnection();
    // Done once the overview that follows the connect has listed the device.
    QTRY_VERIFY(model->property("activeDeviceId").isValid() && !model->property("devices").toList().isEmpty());
    const QString device = model->property("activeDeviceId").toString();
    QCOMPARE(model->property("devices").toList().first().value<VpnDevice>().id, device);

    model->startToggleDepositSheet();
    QTRY_VERIFY(model->property("usdcDeposit").isValid());
    QVERIFY(model->property("usdcDeposit").value<UsdcAddressResponse>().address.startsWith(u"0x"_s));

    model->startRevokeDevice(device);
    QTRY_COMPARE(model->property("devices").toList().size(), 0);
    QCOMPARE(model->property("activeDeviceId"), QVariant());

    model->startSignOut();
    QTRY_VERIFY(!model->property("isSignedIn").toBool());
    // The one DELETE comes from the revoke; signing out afterwards adds none.
    QCOMPARE(harness.sim().requestsTo(u"DELETE"_s, u"/api/vpn/devices/"_s + device).size(), 1);
}

// A core application without a GUI is enough here, so no display is needed. The .moc include
// follows because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ModelAccountTest)
#include "tst_model_account.moc"
