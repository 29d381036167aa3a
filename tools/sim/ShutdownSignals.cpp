/*
 * Carries a signal from the handler through a pipe to a socket notifier, which emits received() on
 * the event loop. The pipe is shared at file scope, so only one instance may exist at a time.
 */
#include "ShutdownSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {

    int pipeEnds[2] = { -1, -1 };

    void onSignal(int)
    {
        // If the pipe is full the write fails instead of blocking, and the bytes already waiting
        // still wake the notifier.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    }

} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("tarn-sim: cannot create the signal pipe");
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Emptying the pipe merges signals that arrived together into one received().
        while (::read(pipeEnds[0], &byte, 1) > 0) { }
        Q_EMIT received();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals()
{
    // The handlers go first, so that none writes to a closed pipe.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

} // namespace sim
