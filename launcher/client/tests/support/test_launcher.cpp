// test_launcher: stands in for the launcher in tests and demonstrations. Its working
// directory is the install directory. It records each start, confirms its health through
// the launcher library when the updater started it with a token (or, as told by a
// control file, confirms late, wrongly or not at all, confirms and ends at once, ends at
// once with a given code as a crashing launcher does, or starts two children of its own,
// one of them detached, and never confirms), then stays up until asked to stop. An
// ordinary start also notes, when asked, what it finds of the updater (test_launcher_seen.txt).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_launcher.h"

#include "launcher_contract/file_placement.h"
#include "launcher_client/handshake.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_platform/process.h"
#include "launcher_contract/health_token.h"

namespace {

using namespace updater;

constexpr const char* kRunsFile = "test_launcher_runs.txt";
constexpr const char* kModeFile = "test_launcher_mode.txt";
constexpr const char* kPidFile = "test_launcher.pid";
constexpr const char* kStopFile = "test_launcher_stop";
constexpr const char* kChildrenFile = "test_launcher_children.txt";
constexpr const char* kSeenAskFile = "test_launcher_note_what_you_see";
constexpr const char* kSeenFile = "test_launcher_seen.txt";
constexpr std::string_view kChildOption = "--child";
// The install directory: the working directory.
constexpr const char* kInstallDir = "";

constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kPollInterval = 100 * kMillisecond;
constexpr std::int64_t kLongestStay = 120'000 * kMillisecond;

constexpr int kExitBadMode = 2;
constexpr int kExitWriteFailed = 3;

enum class modeKind { confirm, late, never, lowercase, exitAtOnce, confirmAndExit, reportPid, children };

struct mode {
  modeKind kind = modeKind::confirm;
  std::int64_t delayMilliseconds = 0;
  int exitCode = 0;  // exitAtOnce
};

bool exists(const std::string& path) { return !platform::queryStatus(path); }

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> found;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      if (!word.empty()) found.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) found.push_back(std::move(word));
  return found;
}

bool readMode(mode& chosen) {
  auto text = platform::readWholeFile(kModeFile);
  if (!text) return text.err.notFound;  // no control file: confirm
  const std::vector<std::string> words = splitWords(text.value);
  if (words.empty() || words[0] == "confirm") return true;
  const std::string& name = words[0];
  if (name == "never")
    chosen.kind = modeKind::never;
  else if (name == "lowercase")
    chosen.kind = modeKind::lowercase;
  else if (name == "exit") {
    // "exit [<code>]": a launcher that crashes at its start ends with a code of its own.
    chosen.kind = modeKind::exitAtOnce;
    if (words.size() >= 2) {
      if (words[1].empty() || words[1].size() > 3) return false;
      for (char c : words[1]) {
        if (c < '0' || c > '9') return false;
        chosen.exitCode = chosen.exitCode * 10 + (c - '0');
      }
    }
  } else if (name == "confirm-and-exit")
    chosen.kind = modeKind::confirmAndExit;
  else if (name == "report-pid")
    chosen.kind = modeKind::reportPid;
  else if (name == "children")
    chosen.kind = modeKind::children;
  else if (name == "late") {
    if (words.size() < 2 || words[1].empty() || words[1].size() > 9) return false;
    for (char c : words[1]) {
      if (c < '0' || c > '9') return false;
      chosen.delayMilliseconds = chosen.delayMilliseconds * 10 + (c - '0');
    }
    chosen.kind = modeKind::late;
  } else {
    return false;
  }
  return true;
}

// Writes a file through a temporary one, so that whoever waits for it never sees it
// empty or half-written.
bool writeWhole(const std::string& path, std::string_view bytes) {
  return !replaceThroughTemporary(path, 0644,
                                  [&](platform::fileHandle file) { return platform::writeAll(file, bytes); });
}

bool appendRun(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  line += '\n';
  auto file = platform::openForAppend(kRunsFile, 0644);
  if (!file) return false;
  const bool written = !platform::writeAll(file.value, line);
  const bool closed = !platform::closeFile(file.value);
  return written && closed;
}

bool writeMarker(const std::string& token, bool lowercase) {
  if (!lowercase) return !launcher_client::confirmHealth(kInstallDir, token);
  // The wrong letter case, in the right place.
  const std::string marker = healthMarkerPath(kInstallDir, token);
  if (platform::makeDirectories(platform::joinPath({marker, ".."}), 0755)) return false;
  return writeWhole(marker, "ok\n");
}

// Sleeps in poll intervals until `deadline`; false when the stop file appeared first.
bool sleepUntil(std::int64_t deadline) {
  for (;;) {
    if (exists(kStopFile)) return false;
    const std::int64_t now = platform::steadyNowNanoseconds();
    if (now >= deadline) return true;
    platform::sleepNanoseconds(deadline - now < kPollInterval ? deadline - now : kPollInterval);
  }
}

// Starts copies of this program as children and records their identifiers, one a line:
// the first in whatever job or process group we are in, the second detached, as a
// launcher starts the next updater (in a session of its own; outside our job where the
// job allows that).
bool startChildren() {
  const auto self = platform::currentExecutablePath();
  if (!self) return false;
  std::string identifiers;
  const auto child = platform::startProcess(self.value, {std::string(kChildOption)}, "");
  if (!child) return false;
  identifiers += std::to_string(platform::processIdOf(child.value)) + "\n";
  const auto detached = platform::startDetached(self.value, {std::string(kChildOption)}, "");
  if (!detached) return false;
  identifiers += std::to_string(detached.value) + "\n";
  return writeWhole(kChildrenFile, identifiers);
}

// What an ordinary start (no token) finds of the updater: whether a run still holds the
// install, and whether the last attempt's record has ended (it names its end then; read as
// text, so that this program stays as small as a launcher of the tests must be).
bool noteWhatAStartSees() {
  // A run holds the install while it holds its lock (taking it here lets it go at once).
  const std::string lock = platform::joinPath({"updates", "launcher_updater.lock"});
  bool running = false;
  if (!platform::queryStatus(lock)) {
    const platform::fileLock probe = platform::lockFile(lock);
    running = probe.heldElsewhere;
    if (probe.handle.native != -1) (void)platform::closeFile(probe.handle);
  }
  const auto attempt = platform::readWholeFile(platform::joinPath({"updates", "launcher_last_attempt.json"}));
  const bool ended = attempt && attempt.value.find("\"ended_at\"") != std::string::npos;
  std::string line = std::string("update running: ") + (running ? "yes" : "no") +
                     ", last attempt ended: " + (ended ? "yes" : "no") + "\n";
  auto file = platform::openForAppend(kSeenFile, 0644);
  if (!file) return false;
  const bool written = !platform::writeAll(file.value, line);
  const bool closed = !platform::closeFile(file.value);
  return written && closed;
}

}  // namespace

int runTestLauncher(const std::vector<std::string>& arguments) {
  // A child only stays up, running from the launcher's file, until asked to stop.
  if (!arguments.empty() && arguments[0] == kChildOption) {
    (void)sleepUntil(platform::steadyNowNanoseconds() + kLongestStay);
    return 0;
  }
  if (!appendRun(arguments)) return kExitWriteFailed;
  // Only when asked: taking the lock for a moment could stand in the way of a run.
  if (exists(kSeenAskFile) && !launcher_client::startedByUpdate(arguments) && !noteWhatAStartSees()) {
    return kExitWriteFailed;
  }

  mode chosen;
  if (!readMode(chosen)) return kExitBadMode;
  if (chosen.kind == modeKind::exitAtOnce) return chosen.exitCode;

  const std::optional<std::string> token = launcher_client::startedByUpdate(arguments);

  // Every launcher that stays up says who it is, so that tests can find and watch it.
  if (!writeWhole(kPidFile, std::to_string(platform::currentProcessId()))) return kExitWriteFailed;
  if (chosen.kind == modeKind::late) {
    if (!sleepUntil(platform::steadyNowNanoseconds() + chosen.delayMilliseconds * kMillisecond)) return 0;
  }
  if (token && chosen.kind == modeKind::children && !startChildren()) return kExitWriteFailed;
  if (token && chosen.kind != modeKind::never && chosen.kind != modeKind::children) {
    if (!writeMarker(*token, chosen.kind == modeKind::lowercase)) return kExitWriteFailed;
  }
  if (chosen.kind == modeKind::confirmAndExit) return 0;

  (void)sleepUntil(platform::steadyNowNanoseconds() + kLongestStay);
  return 0;
}
