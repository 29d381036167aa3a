#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>

// A clock that only moves when the test says so, with sleeps that end when
// it has moved far enough: notice timings are checked without waiting.
class FakeClock : public QObject
{
    Q_OBJECT

public:
    std::chrono::milliseconds now() const { return m_now; }
    // Moves forward to the given time and, before returning, resumes every
    // sleep that has ended, earliest deadline first.
    void advanceTo(std::chrono::milliseconds time);
    // Sleeps that have not ended yet.
    qsizetype pendingSleeps() const { return m_pending.size(); }

    // The model's notice countdown seam, running on this clock.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleeper();

    // co_await clock.alarmAt(t): resumes when the clock reaches t.
    struct Alarm {
        FakeClock *clock;
        std::chrono::milliseconds deadline;
        bool await_ready() const noexcept { return clock->m_now >= deadline; }
        void await_suspend(std::coroutine_handle<> waiter) { clock->m_pending.append({ deadline, waiter }); }
        void await_resume() const noexcept { }
    };
    Alarm alarmAt(std::chrono::milliseconds deadline) { return Alarm { this, deadline }; }

private:
    struct Pending {
        std::chrono::milliseconds deadline;
        std::coroutine_handle<> waiter;
    };

    std::chrono::milliseconds m_now { 0 };
    QList<Pending> m_pending;
};
