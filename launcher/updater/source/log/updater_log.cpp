#include "log/updater_log.h"

#include "launcher_platform/format.h"
#include "launcher_platform/text.h"
#include "launcher_contract/time_stamps.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/ownership.h"
#include "launcher_platform/paths.h"

namespace updater {

updaterLog openLog(std::string_view installDir) {
  updaterLog log;
  // Only in an install of our own: in a folder that another account may change, the log
  // could be swapped for something of theirs between two runs.
  const std::string root = installDir.empty() ? std::string(".") : platform::joinPath({installDir});
  if (const error trust = platform::checkOwnedEntry(root, platform::entryKind::folder); trust && !trust.notFound) {
    return log;
  }
  const std::string directory = platform::joinPath({installDir, "updates"});
  (void)platform::makeDirectories(directory, 0755);
  if (platform::checkOwnedEntry(directory, platform::entryKind::folder)) return log;
  auto opened =
      platform::openLogForAppend(platform::joinPath({installDir, "updates", "launcher_updater.log"}), 0644, true);
  if (opened) {
    log.held = true;
    log.file = opened.value;
  }
  return log;
}

void logf(updaterLog& log, std::string_view format, std::initializer_list<std::string_view> args) {
  const std::string stamp = formatLogTimestamp(platform::toLocal(platform::wallClockNow()));
  // The arguments come from paths, the journal and the system: none of them may start a
  // line of its own.
  std::vector<std::string> escaped;
  escaped.reserve(args.size());
  for (const auto arg : args) escaped.push_back(escapeControlCharacters(arg));
  std::string message = formatMessage(format, escaped);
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
