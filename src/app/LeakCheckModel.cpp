/*
 * Runs a leak check on request and keeps its items for the view. A check parses the tunnel
 * configuration into a plan, asks the helper for its status, probes the system, and has
 * leakcheck::judge compare plan and facts. It is a coroutine that can suspend twice, and the items
 * are replaced only at its end, so an earlier result stays visible meanwhile. startCheck is what
 * prevents overlapping runs, as check does not test the flag itself.
 */
#include "LeakCheckModel.h"

#include "HelperProtocol.h"
#include "LeakProbe.h"
#include "TarnApiClient.h"
#include "WireGuardController.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QVariantMap>

namespace {

// The configuration is a few hundred bytes; anything far larger is not ours.
constexpr qint64 maxConfigurationBytes = qint64(64) * 1024;

} // namespace

// Both pointers are used without a null test during a check, so they must be valid whenever one
// runs.
LeakCheckModel::LeakCheckModel(const TarnApiClient *api, WireGuardController *wireGuard, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_wireGuard(wireGuard)
{ }

QString LeakCheckModel::verdictText(leakcheck::Verdict verdict)
{
    // There is no default case, so compilers can warn when a new verdict is not handled here.
    switch (verdict) {
    case leakcheck::Verdict::pass:
        return QStringLiteral("Passed");
    case leakcheck::Verdict::fail:
        return QStringLiteral("Failed");
    case leakcheck::Verdict::skip:
        break;
    }
    return QStringLiteral("Skipped");
}

QString LeakCheckModel::actionLabel() const
{
    return m_isChecking ? QStringLiteral("Checking…") : QStringLiteral("Check for leaks");
}

QVariantList LeakCheckModel::itemsValue() const
{
    QVariantList list;
    for (const leakcheck::Item &item : m_items) {
        list.append(QVariantMap { { QStringLiteral("key"), item.key },
                                  { QStringLiteral("title"), item.title },
                                  { QStringLiteral("verdict"), leakcheck::verdictName(item.verdict) },
                                  { QStringLiteral("verdictText"), verdictText(item.verdict) },
                                  { QStringLiteral("failed"), item.verdict == leakcheck::Verdict::fail },
                                  { QStringLiteral("detail"), item.detail } });
    }
    return list;
}

QString LeakCheckModel::summary() const
{
    if (m_items.isEmpty())
        return {};
    // Only failures are counted; skipped items do not alter the sentence. An empty list means
    // there is no result to sum up, hence the empty text above.
    const auto failed = std::count_if(m_items.begin(), m_items.end(), [](const leakcheck::Item &item) {
        return item.verdict == leakcheck::Verdict::fail;
    });
    if (failed == 0)
        return QStringLiteral("No leaks found.");
    return failed == 1 ? QStringLiteral("1 check failed.") : QStringLiteral("%1 checks failed.").arg(failed);
}

QCoro::Task<QList<leakcheck::Item>> LeakCheckModel::check()
{
    QPointer<LeakCheckModel> self(this);
    m_isChecking = true;
    Q_EMIT isCheckingChanged();
    // Clears the flag on each way out, early returns included; without it the button would stay on
    // “Checking…” and startCheck would refuse further runs. It holds the guarded pointer because
    // the model may be gone by then.
    const auto done = qScopeGuard([self] {
        if (!self)
            return;
        self->m_isChecking = false;
        Q_EMIT self->isCheckingChanged();
    });

    QString configuration;
    // A file that cannot be opened leaves the text empty and the check still goes on. A larger
    // file is cut at the limit, not refused.
    QFile file(m_api->wireGuardConfigPath());
    if (file.open(QIODevice::ReadOnly))
        configuration = QString::fromUtf8(file.read(maxConfigurationBytes));
    const QString interfaceName
        = QString::fromLatin1(tarn::helper::tunnelInterface.data(), qsizetype(tarn::helper::tunnelInterface.size()));
    const leakcheck::TunnelPlan plan = leakcheck::parseTunnelPlan(interfaceName, configuration);

    // The block as the helper finds it now, never as it was last seen.
    const std::optional<tarn::helper::StatusReport> report = co_await m_wireGuard->readHelperStatus();
    // The model can be destroyed while the coroutine is suspended, so this test must follow each
    // co_await before a member is touched.
    if (!self)
        co_return {};
    leakcheck::Facts facts = co_await leakprobe::readFacts(plan);
    if (!self)
        co_return {};
    facts.killSwitchOn = m_wireGuard->killSwitchEnabled();
    // Without a report these three fields keep what readFacts left in them.
    if (report) {
        facts.block = report->block;
        facts.dnsGuard = report->dnsGuard;
        facts.lockdownOn = report->lockdown;
    }
    QList<leakcheck::Item> items = leakcheck::judge(plan, facts);
    // Stored before the signal, so that listeners reading itemsValue or summary see the new
    // result.
    m_items = items;
    Q_EMIT resultChanged();
    // A copy: QCoro moves what co_return is given, and the member must stay.
    co_return items;
}

void LeakCheckModel::startCheck()
{
    // The dropped task keeps running, since QCoro coroutines start at once and outlive their task
    // object. check sets the flag before it first suspends, so a second click is ignored.
    if (!m_isChecking)
        check();
}

void LeakCheckModel::dismiss()
{
    // Signals only when there was something to clear. A running check is not stopped, and its
    // result will appear when it ends.
    if (m_items.isEmpty())
        return;
    m_items.clear();
    Q_EMIT resultChanged();
}
