#include "DesktopNotifier.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(notificationsLog, "tarn.notifications")

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
// The name packaging installs the icon and the desktop entry under.
const QString appId = QStringLiteral("com.fellcraft.tarn");
constexpr uchar normalUrgency = 1;
constexpr int serverChoosesTimeout = -1;

// Notifications are one paragraph of plain text: control characters go, and
// the ones that only break lines or indent become a space.
QString plainText(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            plain.append(c);
        else if (c.isSpace())
            plain.append(QLatin1Char(' '));
    }
    return plain.trimmed();
}

// Servers may read the body as markup; escaped, it shows as the text it is.
QString escapedForMarkup(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

QDBusMessage notifyCall(const DesktopAlert &alert, quint32 replacesId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("desktop-entry"), appId },
                              { QStringLiteral("urgency"), QVariant::fromValue(normalUrgency) } };
    call << QStringLiteral("TARN") << replacesId << appId << plainText(alert.summary)
         << escapedForMarkup(plainText(alert.body)) << QStringList() << hints << serverChoosesTimeout;
    return call;
}

// The id the server gave the notification: one non-zero uint32, or nothing.
std::optional<quint32> notificationId(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("u"))
        return std::nullopt;
    const auto id = reply.arguments().constFirst().value<quint32>();
    return id != 0 ? std::optional(id) : std::nullopt;
}

} // namespace

DesktopNotifier::DesktopNotifier(std::shared_ptr<QSettings> settings, std::function<bool()> panelShowing,
                                 QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_settings(settings ? std::move(settings)
                          : std::make_shared<QSettings>(QStringLiteral("tarn"), QStringLiteral("tarn")))
    , m_panelShowing(std::move(panelShowing))
    , m_bus(std::move(bus))
{ }

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::enabled(QSettings &settings)
{
    return desktopAlertsEnabled(settings);
}

void DesktopNotifier::setEnabled(QSettings &settings, bool enabled)
{
    setDesktopAlertsEnabled(settings, enabled);
}

DesktopNotifier::TopicState &DesktopNotifier::stateOf(DesktopAlert::Topic topic)
{
    return topic == DesktopAlert::Topic::Tunnel ? m_topics[0] : m_topics[1];
}

void DesktopNotifier::show(const DesktopAlert &alert)
{
    TopicState &state = stateOf(alert.topic);
    // One event may be told more than once; the desktop hears of it once.
    if (state.lastAlert == alert)
        return;
    state.lastAlert = alert;
    // The panel or tarnctl (another process) may have turned them off since.
    m_settings->sync();
    if (!enabled(*m_settings) || (m_panelShowing && m_panelShowing()))
        return;
    // Only the newest alert waits: it replaces whatever was waiting anyway.
    state.waiting = alert;
    if (!state.sending)
        deliver(alert.topic);
}

QCoro::Task<> DesktopNotifier::deliver(DesktopAlert::Topic topic)
{
    QPointer<DesktopNotifier> self(this);
    TopicState &state = stateOf(topic);
    state.sending = true;
    // One call at a time per topic, so each knows the id it replaces.
    while (state.waiting) {
        const DesktopAlert alert = *std::exchange(state.waiting, std::nullopt);
        QDBusPendingCallWatcher watcher(m_bus.asyncCall(notifyCall(alert, state.notificationId)));
        // A connection that never reached a bus answers at once.
        if (!watcher.isFinished()) {
            co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
            if (!self)
                co_return;
        }
        if (const std::optional<quint32> id = notificationId(watcher.reply()))
            state.notificationId = *id;
        else
            noteUnavailable(watcher.isError() ? watcher.error().name() : QStringLiteral("an unexpected answer"));
    }
    state.sending = false;
}

void DesktopNotifier::noteUnavailable(const QString &why)
{
    // Many desktops run no notification server; saying so once is enough.
    if (std::exchange(m_unavailableNoted, true))
        return;
    qCInfo(notificationsLog, "Desktop notifications are not shown: %s", qPrintable(why));
}
