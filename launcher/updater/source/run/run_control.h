// The run: parse the command line, open the log, apply the argument rules, then run the
// phases in order. Returns the exit status; only this layer logs and decides it.
#pragma once

#include <string>
#include <vector>

namespace updater {

// `arguments[0]` is the program's own name as the command line gives it.
int runUpdater(const std::vector<std::string>& arguments);

// Ends a run whose command line cannot be taken, before any log exists: `message` as one
// line and the usage text on standard error. Returns the exit status, 2.
int rejectCommandLine(const std::string& program, const std::string& message);

}  // namespace updater
