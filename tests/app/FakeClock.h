#pragma once

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>

// A clock that only moves when the test says so, with sleeps that end when
// it has moved far enough: notice timings are checked without waiting.
class FakeClock : public QObject
{
    Q_OBJECT

public:
    std::chrono::milliseconds now() const { return m_now; }
    // Moves forward to the given time and wakes every sleep that has ended.
    void advanceTo(std::chrono::milliseconds time);

    // The model's notice countdown seam, running on this clock.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleeper();

Q_SIGNALS:
    void advanced();

private:
    std::chrono::milliseconds m_now{0};
};
