/*
 * Coroutines wait on a clock the test moves by hand: alarmAt parks a waiter with its deadline, and
 * advanceTo resumes those now due.
 */
#include "FakeClock.h"

#include <QPointer>

#include <algorithm>

namespace {

QCoro::Task<> sleepOn(QPointer<FakeClock> clock, std::chrono::milliseconds duration)
{
    if (clock)
        co_await clock->alarmAt(clock->now() + duration);
}

} // namespace

void FakeClock::advanceTo(std::chrono::milliseconds time)
{
    m_now = time;
    // Due sleeps leave m_pending before any is resumed, since a resumed coroutine may start
    // another sleep and append to that list.
    QList<Pending> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->deadline <= m_now) {
            due.append(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const Pending &a, const Pending &b) { return a.deadline < b.deadline; });
    for (const Pending &pending : due)
        pending.waiter.resume();
}

std::function<QCoro::Task<>(std::chrono::milliseconds)> FakeClock::sleeper()
{
    QPointer<FakeClock> clock(this);
    return [clock](std::chrono::milliseconds duration) { return sleepOn(clock, duration); };
}
