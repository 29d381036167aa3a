#pragma once

#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

Q_DECLARE_METATYPE(DesktopAlert)

// A model whose tunnel can be made to die: connected through the fake
// helper, with byte counters the test moves.
namespace healing {

using namespace std::chrono_literals;

// The connect's notice counts down on the same clock as the waits checked here.
inline void endNotices(ModelHarness &harness)
{
    harness.clock().advanceTo(harness.clock().now() + 1h);
    QCOMPARE(harness.clock().pendingSleeps(), 0);
}

// Connected, with counters the test moves and a reply wait of nothing at
// all: one look after sending without receiving finds the server silent.
struct Healing {
    ModelHarness harness;
    std::shared_ptr<TrafficCounters> counters = std::make_shared<TrafficCounters>();
    std::unique_ptr<TarnAppModel> model;
    std::unique_ptr<QSignalSpy> alerts;

    explicit Healing(bool armed, bool autoReconnect = true)
    {
        harness.storeSignedInAccount();
        ModelHarness::Options options;
        options.readCounters = [counters = counters](const QString &) { return std::optional(*counters); };
        options.replyThreshold = 0ms;
        model = harness.startModel(options);
        model->setAutoReconnect(autoReconnect);
        model->wireGuard()->setKillSwitchEnabled(armed);
        QCoro::waitFor(model->toggleConnection());
        QVERIFY(model->wireGuard()->state().isConnected());
        endNotices(harness);
        alerts = std::make_unique<QSignalSpy>(model.get(), &TarnAppModel::alertRaised);
        harness.takeRequests();
        verbsSeen = harness.wgQuick().helperVerbs().size();
    }

    // The server stops answering: bytes go out, none come back.
    void silenceServer()
    {
        counters->sent += 148;
        QCoro::waitFor(model->wireGuard()->refreshLiveStatus());
    }

    QStringList newVerbs()
    {
        const QStringList verbs = harness.wgQuick().helperVerbs();
        const QStringList fresh = verbs.mid(verbsSeen);
        verbsSeen = verbs.size();
        // The opening names the simulator's port, which changes every run.
        QStringList words;
        for (const QString &verb : fresh)
            words.append(verb.section(u' ', 0, 0));
        return words;
    }

    QStringList alertSummaries() const
    {
        QStringList summaries;
        for (const QList<QVariant> &alert : *alerts)
            summaries.append(alert.first().value<DesktopAlert>().summary);
        return summaries;
    }

    qsizetype verbsSeen = 0;
};

} // namespace healing
