#pragma once

#include "HelperProtocol.h"
#include "ProcessOutcome.h"

#include <QString>

#include <optional>

// The root helper's results in the user's words.
namespace HelperWords {

// The helper's complaint: standard error only, since standard output is its
// report; the tools' usual complaints about a machine that cannot carry the
// tunnel come out as what the user can do about them.
QString failureText(const ProcessOutcome &result);

// Why a helper call did not do what it was asked, in one line for the user.
QString helperFailure(const ProcessOutcome &result, const QString &verb);

// Another WireGuard tunnel is worth a word while ours is not up; it is never touched.
std::optional<QString> foreignNote(const tarn::helper::StatusReport &report);

} // namespace HelperWords
