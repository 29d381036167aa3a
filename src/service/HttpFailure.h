#pragma once

#include <QByteArray>
#include <QString>

// The message of a failed reply (status not 2xx, not 401): the body's
// "detail" (even when empty), else its "error", else "Request failed (HTTP N).".
QString httpFailureMessage(int status, const QByteArray &body);
