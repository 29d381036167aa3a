#pragma once

#include "CtlCommandLine.h"
#include "CtlFormat.h"

#include <QCoroTask>
#include <QString>

class TarnAppModel;

namespace ctl {

// Exit statuses.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

// What one command prints and how it ends.
struct Outcome {
    int exitCode = exitSuccess;
    QString out;
    QString err;
};

struct OutputStyle {
    // Colour the QR code explicitly (standard output is a terminal).
    bool ansiColours = false;
};

// The values `status` prints, read from the model and its controller.
StatusFacts statusFacts(const TarnAppModel &model);

// Waits for the model's start-up and a first look at the live tunnel, runs
// the command's operation on the model, and returns what to print: the
// model's notice and error verbatim, and the command's data.
QCoro::Task<Outcome> runInvocation(TarnAppModel *model, Invocation invocation, OutputStyle style);

} // namespace ctl
