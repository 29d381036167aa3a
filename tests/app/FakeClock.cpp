#include "FakeClock.h"

#include <QCoroSignal>
#include <QPointer>

namespace {

QCoro::Task<> sleepOn(QPointer<FakeClock> clock, std::chrono::milliseconds duration)
{
    if (!clock)
        co_return;
    const std::chrono::milliseconds deadline = clock->now() + duration;
    while (clock && clock->now() < deadline)
        co_await qCoro(clock.data(), &FakeClock::advanced);
}

} // namespace

void FakeClock::advanceTo(std::chrono::milliseconds time)
{
    m_now = time;
    Q_EMIT advanced();
}

std::function<QCoro::Task<>(std::chrono::milliseconds)> FakeClock::sleeper()
{
    QPointer<FakeClock> clock(this);
    return [clock](std::chrono::milliseconds duration) { return sleepOn(clock, duration); };
}
