#pragma once

#include "LeakCheck.h"

#include <QCoroTask>

// The leak check's reads of the system, all possible without root but the
// firewall's: routes, resolver settings, a real lookup, the interface's
// addresses. The one place that knows how Linux shows them; the kill
// switch's block comes from the helper's report, not from here.
namespace leakprobe {

// Reads what the plan's interface and the system's resolver show now;
// leaves the block and the kill-switch preference to the caller.
QCoro::Task<leakcheck::Facts> readFacts(leakcheck::TunnelPlan plan);

} // namespace leakprobe
