#pragma once

#include <QString>

// What one child process left behind (run directly, never through a shell):
// its exit status and both streams as text.
struct ProcessOutcome {
    // 127 when the child could not be started.
    int exitCode = 0;
    // Empty when the stream was not valid UTF-8.
    QString stdoutText;
    // When the child could not be started: the launch error's description.
    QString stderrText;
    // The run was given up at its time limit: what it did is not known.
    bool timedOut = false;

    friend bool operator==(const ProcessOutcome &, const ProcessOutcome &) = default;
};
