#include "TrayClickPoint.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QMutex>

// QtDBus calls these hooks with every method call a connection of this
// process receives, on the main thread, right before delivering it. Exported
// from QtDBus since Qt 4 but not declared in a public header.
Q_DBUS_EXPORT void qDBusAddSpyHook(void (*)(const QDBusMessage &));

namespace TrayClickPoint {

namespace {

    struct Recent {
        QMutex lock;
        std::optional<QPoint> point;
        QDeadlineTimer fresh { 0 };
    };

    Recent &recent()
    {
        static Recent held;
        return held;
    }

    void look(const QDBusMessage &message)
    {
        if (message.type() != QDBusMessage::MethodCallMessage
            || message.interface() != QLatin1String("org.kde.StatusNotifierItem")
            || message.member() != QLatin1String("Activate"))
            return;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2 || arguments[0].typeId() != QMetaType::Int || arguments[1].typeId() != QMetaType::Int)
            return;
        Recent &held = recent();
        const QMutexLocker locker(&held.lock);
        held.point = QPoint(arguments[0].toInt(), arguments[1].toInt());
        held.fresh.setRemainingTime(1000);
    }

} // namespace

void watch()
{
    static const bool watching = [] {
        qDBusAddSpyHook(&look);
        return true;
    }();
    Q_UNUSED(watching);
}

std::optional<QPoint> take()
{
    Recent &held = recent();
    const QMutexLocker locker(&held.lock);
    std::optional<QPoint> point;
    if (!held.fresh.hasExpired())
        point = held.point;
    held.point.reset();
    return point;
}

} // namespace TrayClickPoint
