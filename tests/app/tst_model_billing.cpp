/*
 * Drives the app model's deposit sheet, its notices, its fixed web and gateway addresses and its
 * warning about a pass that is about to end. A case builds its harness before its model, so the
 * model is destroyed before the simulator, settings and clock it runs on. Where requests are
 * compared, the log is emptied after start-up, so what is left belongs to the action under test.
 * Asynchronous calls are awaited before anything is compared; notice times are moved by hand on a
 * fake clock, apart from the one case that waits on a real timer.
 */
#include "BuildConfig.h"
#include "ChangeRecorder.h"
#include "KeychainStore.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString expired = u"Session expired. Sign in again."_s;

// A page of its own for one object: once sealed, any read or write of it faults,
// so a touch of a dead object fails without a sanitizer.
class SealablePage
{
public:
    // A failed mapping leaves MAP_FAILED in m_data and throws nothing, so holds() has to be asked
    // before data() is used.
    SealablePage()
        : m_size(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
        , m_data(mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    { }
    ~SealablePage()
    {
        // MAP_FAILED is not null, so a null check would take a failed mapping for a real one. A
        // sealed page can still be unmapped.
        if (m_data != MAP_FAILED)
            munmap(m_data, m_size);
    }
    // A copy would unmap the same page a second time.
    SealablePage(const SealablePage &) = delete;
    SealablePage &operator=(const SealablePage &) = delete;

    // With a page of 4096 bytes an object of 4096 still fits and one of 4097 does not.
    bool holds(size_t bytes) const { return m_data != MAP_FAILED && bytes <= m_size; }
    void *data() const { return m_data; }
    // Protection works on whole pages, which is why the object has a mapping to itself: sealing
    // heap memory would lock its neighbours too.
    bool seal() { return mprotect(m_data, m_size, PROT_NONE) == 0; }

private:
    // Declared before m_data: members are initialised in this order and the mapping needs the
    // size.
    size_t m_size;
    void *m_data;
};

// Ends the model's life and leaves its memory to the page.
struct DestroyInPlace {
    // Runs the destructor alone. The memory comes from mmap, so a plain delete would hand the heap
    // an address it never gave out.
    void operator()(TarnAppModel *model) const { model->~TarnAppModel(); }
};

} // namespace

// Receives what the model asks the desktop to open.
class ModelBillingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void depositSheetLoadsAddressOnce();
    void depositSessionExpired();
    void depositFailureKeepsSheetOpen();
    void depositWhileSignedOut();
    void laterNoticeRestartsCountdown();
    void noticeClearsAfterThreeSeconds();
    void dismissedNoticeStaysDismissed();
    void countdownOutlivingModel();
    void noticeOnRealTimer();
    void webKeysPageIsFixed();
    void passEndingIsAnnouncedOnce_data();
    void passEndingIsAnnouncedOnce();
};

// Opens, closes and reopens the sheet. The first opening fetches the address and the model keeps
// it, so the reopening shows no loading phase and sends no request.
void ModelBillingTest::depositSheetLoadsAddressOnce()
{
    ModelHarness harness;
    harness.storeSignedInAccount();
    auto model = harness.startModel();
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->toggleDepositSheet());
    // A missing address becomes an empty string, so the prefix check below fails instead of an
    // empty optional being read.
    const QString address = model->usdcDeposit() ? model->usdcDeposit()->address : QString();
    QVERIFY(address.startsWith(u"0x"_s));
    // The address is announced before loading ends, so a view that reacts to the end of loading
    // already finds it.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"showDepositSheet=true"_s,
                      u"isLoadingDeposit=true"_s,
                      u"usdcDeposit="_s + address,
                      u"isLoadingDeposit=false"_s,
                  }));
    QCOMPARE(harness.takeRequests(), QStringList { u"POST /api/billing/usdc-address"_s });

    QCoro::waitFor(model->toggleDepositSheet());
    QCoro::waitFor(model->toggleDepositSheet());
    COMPARE_LINES(recorder.take(), (QStringList { u"showDepositSheet=false"_s, u"showDepositSheet=true"_s }));
    QCOMPARE(harness.takeRequests(), QStringList());
}

void ModelBillingTest::depositSessionExpired()
{
    ModelHarness harness;
    const QJsonObject account = harness.storeSignedInAccount();
    auto model = harness.startModel();
    harness.takeRequests();
    // Expired at the service after start-up, so the model still takes itself for signed in and
    // learns otherwise from the refused deposit request.
    harness.sim().expireSessions(account.value("account_number"_L1).toString());
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->toggleDepositSheet());

    // Losing the session closes the sheet before the message appears, and the loading flag is
    // still lowered on this path.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"showDepositSheet=true"_s,
                      u"isLoadingDeposit=true"_s,
                      u"isSignedIn=false"_s,
                      u"showDepositSheet=false"_s,
                      u"errorMessage="_s + expired,
                      u"isLoadingDeposit=false"_s,
                  }));
    // Refused at the first form: no fallback request.
    QCOMPARE(harness.takeRequests(), QStringList { u"POST /api/billing/usdc-address"_s });
    // The dead session goes from the keychain as well as from the model's state, so a restart does
    // not find it again.
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie), std::nullopt);
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::accountTokenHint), std::nullopt);
}

void ModelBillingTest::depositFailureKeepsSheetOpen()
{
    ModelHarness harness;
    harness.storeSignedInAccount();
    auto model = harness.startModel();
    harness.takeRequests();
    // The queued reply answers one request, after which the simulator answers for itself again.
    // The user is shown the "detail" text, not the "error" code.
    harness.sim().queueReply(u"POST"_s, u"/api/billing/usdc-address"_s, 503,
                             R"({"error":"paused","detail":"Deposits are paused."})");
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->toggleDepositSheet());
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"showDepositSheet=true"_s,
                      u"isLoadingDeposit=true"_s,
                      u"errorMessage=Deposits are paused."_s,
                      u"isLoadingDeposit=false"_s,
                  }));
    QCOMPARE(model->usdcDeposit(), std::nullopt);
    QVERIFY(model->isSignedIn());

    // Still no address: opening the sheet again asks again.
    QCoro::waitFor(model->toggleDepositSheet());
    // The toggle above closed the sheet that the failure had left open; this one opens it and
    // sends the second request.
    QCoro::waitFor(model->toggleDepositSheet());
    QVERIFY(model->usdcDeposit().has_value());
    QCOMPARE(model->errorMessage(), std::nullopt);
    QCOMPARE(harness.takeRequests(),
             (QStringList { u"POST /api/billing/usdc-address"_s, u"POST /api/billing/usdc-address"_s }));
}

// Without an account the direct load does nothing at all, not even raise an error. The sheet
// itself still opens, but loading never starts.
void ModelBillingTest::depositWhileSignedOut()
{
    ModelHarness harness;
    auto model = harness.startModel();
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->loadDepositAddress());
    COMPARE_LINES(recorder.take(), QStringList());
    QCoro::waitFor(model->toggleDepositSheet());
    COMPARE_LINES(recorder.take(), QStringList { u"showDepositSheet=true"_s });
    QCOMPARE(harness.takeRequests(), QStringList());
    QVERIFY(!model->isLoadingDeposit());
}

// A notice at 0 s and another at 2 s: the second shows from 2 s and clears
// at 5 s; the first one's countdown, ending at 3 s, clears nothing.
void ModelBillingTest::laterNoticeRestartsCountdown()
{
    ModelHarness harness;
    auto model = harness.startModel();
    FakeClock &clock = harness.clock();
    ChangeRecorder recorder(model.get());

    model->showToast(u"Signed in."_s);
    clock.advanceTo(2s);
    model->showToast(u"Deposit address copied."_s);
    COMPARE_LINES(recorder.take(),
                  (QStringList { u"toastMessage=Signed in."_s, u"toastMessage=Deposit address copied."_s }));

    clock.advanceTo(3s);
    COMPARE_LINES(recorder.take(), QStringList());
    // One millisecond before 2 s + 3 s, so a countdown that ends early is caught.
    clock.advanceTo(4999ms);
    COMPARE_LINES(recorder.take(), QStringList());
    QCOMPARE(model->toastMessage(), u"Deposit address copied."_s);
    clock.advanceTo(5s);
    COMPARE_LINES(recorder.take(), QStringList { u"toastMessage=absent"_s });
}

// Pins the duration from both sides: the notice still shows at 2999 ms and is gone at exactly 3 s.
void ModelBillingTest::noticeClearsAfterThreeSeconds()
{
    ModelHarness harness;
    auto model = harness.startModel();
    FakeClock &clock = harness.clock();

    model->showToast(u"Signed out."_s);
    clock.advanceTo(2999ms);
    QCOMPARE(model->toastMessage(), u"Signed out."_s);
    clock.advanceTo(3s);
    QCOMPARE(model->toastMessage(), std::nullopt);
}

// The dismissal at 1 s accounts for the one "absent". When the countdown would end at 3 s there is
// nothing left to clear, and no second change may be announced.
void ModelBillingTest::dismissedNoticeStaysDismissed()
{
    ModelHarness harness;
    auto model = harness.startModel();
    FakeClock &clock = harness.clock();
    ChangeRecorder recorder(model.get());

    model->showToast(u"Device revoked."_s);
    clock.advanceTo(1s);
    model->dismissToast();
    clock.advanceTo(3s);
    COMPARE_LINES(recorder.take(), (QStringList { u"toastMessage=Device revoked."_s, u"toastMessage=absent"_s }));
}

// The countdown holds the model weakly: ending after the model is gone is harmless.
void ModelBillingTest::countdownOutlivingModel()
{
    ModelHarness harness;
    // Declared before the model, so that on an early return from a failed check the model is
    // destroyed while its page is still mapped.
    SealablePage page;
    QVERIFY(page.holds(sizeof(TarnAppModel)));
    std::unique_ptr<TarnAppModel, DestroyInPlace> model(harness.makeModelAt(page.data(), ModelHarness::Options()));
    // Start-up has to be over, or its own work could still reach for the model once the page is
    // sealed.
    QCoro::waitFor(model->untilBootstrapped());
    model->showToast(u"Signed in."_s);
    // Shows that a countdown really is asleep; without one, the rest would pass with nothing to
    // wake.
    QCOMPARE(harness.clock().pendingSleeps(), 1);
    model.reset();
    // The countdown wakes after its model is gone and must end without touching it.
    QVERIFY(page.seal());
    harness.clock().advanceTo(3s);
    // Zero sleepers means the countdown ran to its end and was not merely left waiting.
    QCOMPARE(harness.clock().pendingSleeps(), 0);
}

// Covers the real wait that the fake clock skips, cut to 50 ms. Both notices are raised back to
// back, so one "absent" is expected after the second and none between them.
void ModelBillingTest::noticeOnRealTimer()
{
    ModelHarness harness;
    ModelHarness::Options options;
    options.fakeNoticeClock = false;
    options.noticeDuration = 50ms;
    auto model = harness.startModel(options);
    ChangeRecorder recorder(model.get());

    model->showToast(u"Shell exports copied."_s);
    model->showToast(u"Account number copied."_s);
    QTRY_COMPARE(model->toastMessage(), std::nullopt);
    COMPARE_LINES(recorder.take(),
                  (QStringList { u"toastMessage=Shell exports copied."_s, u"toastMessage=Account number copied."_s,
                                 u"toastMessage=absent"_s }));
}

void ModelBillingTest::webKeysPageIsFixed()
{
    QList<QUrl> opened;
    ModelHarness harness;
    ModelHarness::Options options;
    // Collects the pages in a list, so the case sees what would be opened and no browser starts.
    options.openUrl = [&opened](const QUrl &page) { opened.append(page); };
    auto model = harness.startModel(options);
    model->openWebKeys();

    // The service's own site, not the API host (the simulator here).
    const QString domain = QLatin1String(tarn::build::serviceDomain);
    QCOMPARE(opened, QList<QUrl> { QUrl(u"https://"_s + domain + u"/keys"_s) });
    QCOMPARE(model->toastMessage(), std::nullopt);
    QCOMPARE(model->errorMessage(), std::nullopt);

    // The gateway lines are fixed the same way.
    const QString origin = u"https://api."_s + domain;
    // The first base address ends in /v1 and the second does not; the shell exports below repeat
    // both, quoted and on separate lines.
    QCOMPARE(model->openAiCodeLine(), u"OPENAI_BASE_URL="_s + origin + u"/v1"_s);
    QCOMPARE(model->anthropicCodeLine(), u"ANTHROPIC_BASE_URL="_s + origin);
    QCOMPARE(model->shellExports(),
             u"export OPENAI_BASE_URL=\""_s + origin + u"/v1\"\nexport ANTHROPIC_BASE_URL=\""_s + origin + u"\""_s);
}

void ModelBillingTest::passEndingIsAnnouncedOnce_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("days");
    QTest::addColumn<QStringList>("bodies");
    // One day left is announced as 24 h, while two days are still too far off. The last row has
    // the same single day left but an inactive pass, so there the activity alone decides.
    QTest::newRow("ends within a day") << true << qint64(1)
                                       << QStringList { u"Your pass ends in 24 h. Top up to stay connected."_s };
    QTest::newRow("two days left") << true << qint64(2) << QStringList();
    QTest::newRow("not active") << false << qint64(1) << QStringList();
}

void ModelBillingTest::passEndingIsAnnouncedOnce()
{
    QFETCH(bool, active);
    QFETCH(qint64, days);
    QFETCH(QStringList, bodies);

    ModelHarness harness;
    const QString number = harness.storeSignedInAccount().value("account_number"_L1).toString();
    harness.sim().setPass(number, active, days);
    auto model = harness.makeModel(ModelHarness::Options());
    // The model is made without waiting for its start-up, so the spy is listening before the first
    // alert can be raised.
    QSignalSpy alerts(model.get(), &TarnAppModel::alertRaised);
    QCoro::waitFor(model->untilBootstrapped());
    // A later look at the same pass says nothing new.
    QCoro::waitFor(model->refreshOverview());

    QStringList seen;
    for (const QList<QVariant> &alert : alerts) {
        const auto shown = alert.first().value<DesktopAlert>();
        QCOMPARE(shown.topic, DesktopAlert::Topic::Account);
        QCOMPARE(shown.summary, u"VPN pass ends soon"_s);
        seen.append(shown.body);
    }
    // Comparing the whole list makes a repeated alert fail just as a missing one does.
    QCOMPARE(seen, bodies);
}

QTEST_GUILESS_MAIN(ModelBillingTest)
#include "tst_model_billing.moc"
