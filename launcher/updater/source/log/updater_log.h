// The updater log: "launcher_updater.log" in "updates" under the install directory,
// opened once in append mode; every line reaches the file with one unbuffered write.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/files.h"

namespace updater {

struct updaterLog {
  bool held = false;
  platform::fileHandle file;
  std::vector<std::string> Lines;  // every message of this run, without its time stamp
};

// Creates the "updates" directory (and its missing parents) and opens the file; a
// failure leaves the log absent and is not reported. Only in an install of this user's
// own: the install folder and "updates" must pass the ownership rule
// (launcher_platform/ownership.h; a folder that is missing is made first), and the file is
// opened by openLogForAppend, so that it is only ever a regular file of ours that never
// makes the run wait. Anything else leaves the log absent.
updaterLog openLog(std::string_view installDir);

// Writes "<local time stamp> <message>\r\n"; "%s", "%d", "%v" and "%x" in `format` take
// the arguments in turn, each with its control characters escaped
// (escapeControlCharacters, launcher_platform/text.h), so that no text from a path, the journal or
// the system can start a line of its own.
// Drops the line when no file is held; write errors are ignored.
// The message is kept in `Lines` either way.
void logf(updaterLog& log, std::string_view format, std::initializer_list<std::string_view> args = {});

void closeLog(updaterLog& log);

}  // namespace updater
