#pragma once

namespace ctl {

// `tarnctl exclude` with the arguments after its name: "-- COMMAND [ARGS...]"
// runs the command outside the tunnel as the command itself would run (the
// same streams, its exit status or signal, signals sent to tarnctl passed
// on); "--list" shows the user's excluded programs; "--stop PID" puts one
// back. Plain POSIX, before any Qt object: the command is forked from a
// process with one thread. Returns the exit status.
int runExcludeCommand(int argc, char **argv);

} // namespace ctl
