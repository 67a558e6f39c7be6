// The updater log: "launcher_updater.log" in "updates" under the install directory,
// opened once in append mode; every line reaches the file with one unbuffered write.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace updater {

struct updaterLog {
  bool held = false;
  platform::fileHandle file;
  std::vector<std::string> Lines;  // every message of this run, without its time stamp
};

// Creates the "updates" directory (and its missing parents) and opens the file; a
// failure leaves the log absent and is not reported.
updaterLog openLog(std::string_view installDir);

// Writes "<local time stamp> <message>\r\n"; "%s", "%d", "%v" and "%x" in `format` take
// the arguments in turn. Drops the line when no file is held; write errors are ignored.
// The message is kept in `Lines` either way.
void logf(updaterLog& log, std::string_view format, std::initializer_list<std::string_view> args = {});

void closeLog(updaterLog& log);

}  // namespace updater
