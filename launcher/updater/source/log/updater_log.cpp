/*
 * Collects the run's messages in memory and, while a file is held, also appends them to it with a
 * local time stamp. The held flag, set by openLog and cleared by closeLog, decides whether the
 * handle may be used.
 */
#include "log/updater_log.h"

#include "common/format.h"
#include "log/timestamp.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace updater {

updaterLog openLog(std::string_view installDir) {
  updaterLog log;
  const std::string directory = platform::joinPath({installDir, "updates"});
  (void)platform::makeDirectories(directory, 0755);
  auto opened = platform::openForAppend(platform::joinPath({installDir, "updates", "launcher_updater.log"}), 0644);
  if (opened) {
    log.held = true;
    log.file = opened.value;
  }
  return log;
}

void logf(updaterLog& log, std::string_view format, std::initializer_list<std::string_view> args) {
  const std::string stamp = formatLogTimestamp(platform::toLocal(platform::wallClockNow()));
  std::string message = formatMessage(format, args);
  // Has to come before the push_back, which moves the message out.
  if (log.held) (void)platform::writeAll(log.file, stamp + " " + message + "\r\n");
  log.Lines.push_back(std::move(message));
}

void closeLog(updaterLog& log) {
  if (!log.held) return;
  (void)platform::closeFile(log.file);
  // A repeated close then does nothing, and later logf calls still collect their lines.
  log.held = false;
}

}  // namespace updater
