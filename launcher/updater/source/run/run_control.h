// The run: parse the command line, open the log, apply the argument rules, then run the
// phases in order. Returns the exit status; only this layer logs and decides it.
#pragma once

#include <string>
#include <vector>

namespace updater {

// `arguments[0]` is the program's own name as the command line gives it.
int runUpdater(const std::vector<std::string>& arguments);

}  // namespace updater
