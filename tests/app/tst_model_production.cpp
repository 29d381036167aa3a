#include "SimulatorProcess.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The model as the app builds it, with no arguments: it must find the service
// through TARN_API_BASE and keep its preferences in the user's settings.
class ModelProductionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void builtWithoutArguments();

private:
    QTemporaryDir m_home;
};

void ModelProductionTest::initTestCase()
{
    // Before anything reads the settings paths: nothing of this test may
    // land in the real home folder.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u".config"_s)));
}

void ModelProductionTest::builtWithoutArguments()
{
    SimulatorProcess sim;
    QVERIFY(sim.isRunning());
    qputenv("TARN_API_BASE", sim.baseUrl().toUtf8() + "/");

    TarnAppModel model;
    QCOMPARE(model.api()->baseUrl(), sim.baseUrl());
    // Registration keeps the wg-quick file in the user's home; the tunnel starts from the bytes it wrote.
    QCOMPARE(model.api()->wireGuardConfigPath(), m_home.filePath(u".config/tarn/wg0.conf"_s));
    QCOMPARE(model.wireGuard()->parent(), &model);
    QCOMPARE(model.api()->parent(), &model);

    QCoro::waitFor(model.untilBootstrapped());
    QVERIFY(model.isBootstrapped());
    QCOMPARE(sim.requestsTo(u"GET"_s, u"/api/vpn/regions"_s).size(), 1);

    // The model and the controller share the user's settings.
    QCoro::waitFor(model.selectRegion(u"nl"_s));
    model.wireGuard()->setKillSwitchEnabled(true);
    QSettings user(u"tarn"_s, u"tarn"_s);
    QVERIFY(user.fileName().startsWith(m_home.path()));
    QCOMPARE(user.value(u"tarn.selectedRegionId"_s).toString(), u"nl"_s);
    QCOMPARE(user.value(u"tarn.killSwitchEnabled"_s).toBool(), true);
}

QTEST_GUILESS_MAIN(ModelProductionTest)
#include "tst_model_production.moc"
