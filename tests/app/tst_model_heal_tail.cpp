// A heal is over once its new tunnel carries traffic. What follows the
// connect (retiring the replaced device, refreshing the overview) is the
// service's business: a service that takes those requests and never answers
// must not keep the model "reconnecting", where it would leave a tunnel that
// dies again meanwhile unhealed until the requests time out.
#include "HealingFixture.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ModelHealTailTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void healEndsWithItsTunnelNotWithTheRetirement_data();
    void healEndsWithItsTunnelNotWithTheRetirement();
};

void ModelHealTailTest::healEndsWithItsTunnelNotWithTheRetirement_data()
{
    QTest::addColumn<bool>("armed");
    QTest::newRow("armed") << true;
    QTest::newRow("unarmed") << false;
}

void ModelHealTailTest::healEndsWithItsTunnelNotWithTheRetirement()
{
    QFETCH(bool, armed);
    healing::Healing s(armed);
    const std::optional<QString> oldDevice = s.model->activeDeviceId();
    QVERIFY(oldDevice);
    s.harness.sim().queueUnansweredReply(u"DELETE"_s, u"/api/vpn/devices/"_s + *oldDevice);
    s.silenceServer();

    // Well inside the client's idle time-out (20 s), which the unanswered retirement waits out.
    QVERIFY2(QTest::qWaitFor([&] { return s.alerts->size() == 2 && !s.model->isReconnecting(); }, 5000),
             qPrintable(s.alertSummaries().join(u", ")));
    QCOMPARE(s.alertSummaries().value(1), u"Reconnected"_s);
    QVERIFY(s.model->wireGuard()->state().isConnected());
    QVERIFY(s.model->activeDeviceId() != oldDevice);
}

QTEST_GUILESS_MAIN(ModelHealTailTest)
#include "tst_model_heal_tail.moc"
