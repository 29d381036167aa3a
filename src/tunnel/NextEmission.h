#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

// Waits for the next emission of a signal that may fire again before the wait
// resumes. QCoro's signal wait posts one resume per emission, and a second
// resumes a wait that has already ended; this one resumes once, through an
// object that goes with the wait and takes a resume still posted with it.
template<typename Sender, typename Signal> class NextEmission
{
public:
    NextEmission(Sender *sender, Signal signal)
        : m_sender(sender)
        , m_signal(signal)
        , m_wait(std::make_unique<Wait>())
    { }

    bool await_ready() const { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        Wait *wait = m_wait.get();
        wait->waiting = waiting;
        QObject *sender = m_sender.data();
        QObject::connect(m_sender.data(), m_signal, &wait->context, [sender, wait] {
            QObject::disconnect(sender, nullptr, &wait->context, nullptr);
            QMetaObject::invokeMethod(
                &wait->context,
                [wait] {
                    if (const std::coroutine_handle<> resumed = std::exchange(wait->waiting, {}))
                        resumed.resume();
                },
                Qt::QueuedConnection);
        });
    }
    void await_resume() { }

private:
    struct Wait {
        std::coroutine_handle<> waiting;
        QObject context;
    };

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::unique_ptr<Wait> m_wait;
};
