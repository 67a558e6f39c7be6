// example_launcher: the launcher's half of an update, built on the launcher library's
// public headers alone, as the demonstration and the end-to-end test run it. Installed as
// qel_vyn_launcher.exe, its install directory is the folder it lies in. It says what it
// does on standard output and in example_launcher.log beside it.
//
// Started by the updater with a health token, it confirms its health and ends.
// Started otherwise:
//   0. while an update runs, it leaves the install alone and ends;
//   1. it puts back an update that was cut short (the updater's -recover);
//   2. it reads what is installed from the disk: the record of the last update, and
//      whether the install is mixed (an update's journal is still there);
//   3. it tells whether its last attempt took, from what is installed and the updater's
//      record of its last attempt; one that did not take has its stage dropped, and one
//      that failed here is held back, so that it is not tried again and again
//      (--retry-held-back <sequence> tries it once more); with --outcomes <file> (kept
//      for the starts after it, the one the updater makes included, as a real launcher
//      has its endpoint built in) it forwards the kit's report of the attempt, one line
//      appended to that file, where a real launcher would send it to its team's own
//      endpoint;
//   4. it removes the rollback copies that nothing needs any more;
//   5. with --feed <url> --channel <name>, it asks that channel for a release for this
//      install and downloads it into updates/stage (feed_download.cpp): a newer one, the
//      bridge to keys it does not trust yet, or one that goes on over a mixed install;
//      a release that a staged roll-out does not give this install yet, or halted, it
//      leaves alone; when another start of it is downloading already, it leaves the
//      stage to that one and ends;
//   6. when a whole release is staged in updates/stage (files/, manifest.json, manifest.sig),
//      it verifies it with -verify-only, refuses one that fails, is held back or is not
//      newer than what is installed (for a mixed install: below it), and otherwise starts
//      the applying run, naming itself, every other process that runs from the install's
//      files and any process given with --wait-for <pid> as processes to wait for, and
//      ends.
//
// Its own files (its log, the note of the sequence it is applying, and where it reports
// attempts to) are written with the standard library: a launcher needs nothing more from
// the library for them.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "feed_download.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/handshake.h"
#include "launcher_client/held_back.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/install_state.h"
#include "launcher_client/last_attempt.h"
#include "launcher_client/last_update.h"
#include "launcher_client/recovery.h"
#include "launcher_client/rollback_copies.h"
#include "launcher_client/running_programs.h"
#include "launcher_client/stage.h"
#include "launcher_client/this_process.h"
#include "launcher_client/updater_start.h"

namespace {

using namespace launcher_client;
namespace fs = std::filesystem;

constexpr std::int64_t kUpdaterRunLimit = 120'000'000'000;  // verify-only and -recover
// The release and sequence of this launcher's own release, which a real launcher has
// built in; the example stands for a launcher before its first release.
constexpr const char* kOwnRelease = "";
constexpr std::int32_t kOwnSequence = 0;

// The library's paths are UTF-8; the standard library takes them as such through char8_t.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Lines go to standard output and to the log beside the launcher.
struct journal {
  std::string path;
  void say(const std::string& line) const {
    const std::string text = "example_launcher: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::ofstream(pathOf(path), std::ios::binary | std::ios::app) << line << '\n';
  }
};

std::optional<std::string> readText(const std::string& path) {
  std::ifstream file(pathOf(path), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Through a temporary file and a rename, so that the note is whole or absent.
bool writeText(const std::string& path, const std::string& text) {
  const fs::path temporary = pathOf(path + ".tmp");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!(file << text) || !file.flush()) return false;
  }
  std::error_code failure;
  fs::rename(temporary, pathOf(path), failure);
  return !failure;
}

void removeFile(const std::string& path) {
  std::error_code ignored;
  fs::remove(pathOf(path), ignored);
}

std::optional<std::int32_t> parsePid(std::string_view text) {
  std::int32_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::string statusText(int status) { return std::to_string(status) + " (" + exit_status::meaning(status) + ")"; }

// How the updater's last applying or recovering run went, from its record.
std::string lastAttemptText(const std::string& installDir) {
  auto read = readLastAttempt(installDir);
  if (!read) return read.err.notFound ? "the updater left no record of it" : read.err.message;
  const lastAttempt& attempt = read.value;
  std::string text;
  if (attempt.Mode == attemptMode::recover) text = "-recover ";
  text += attempt.Status ? "ended with status " + statusText(*attempt.Status) : "was cut short";
  if (attempt.RecoveredInterrupted) text += ", after putting back an interrupted update";
  if (attempt.LauncherExitCode) {
    text += ", the new launcher exited with code " + std::to_string(*attempt.LauncherExitCode) + " before confirming";
  }
  if (attempt.Restored)
    text += *attempt.Restored ? ", previous files restored" : ", restoring the previous files failed";
  if (!attempt.Lines.empty()) text += ": " + attempt.Lines.back();
  return text;
}

// The last line that the updater's last applying or recovering run wrote.
std::string lastAttemptLine(const std::string& installDir) {
  auto read = readLastAttempt(installDir);
  if (!read) return read.err.notFound ? "(no record of the run)" : read.err.message;
  return read.value.Lines.empty() ? "(no line)" : read.value.Lines.back();
}

// The last line of the updater's log. Only a -verify-only run, which the launcher waits
// for and which leaves no record of an attempt, is told by it.
std::string lastLogLine(const std::string& installDir) {
  const auto text = readText(updaterLogPath(installDir));
  if (!text) return "(no log)";
  std::string_view rest = *text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  const std::size_t start = rest.find_last_of('\n');
  return std::string(start == std::string_view::npos ? rest : rest.substr(start + 1));
}

void drop(const journal& out, const std::string& installDir, const std::string& stage) {
  auto dropped = dropStage(installDir, stage);
  if (!dropped) {
    out.say("the stage could not be dropped: " + dropped.err.message);
  } else if (!dropped.value) {
    out.say("an update is running; the stage stays");
  }
}

int confirm(const journal& out, const std::string& installDir, const std::string& token) {
  out.say("started by the updater (PID " + std::to_string(ownProcessId()) + ")");
  if (auto e = confirmHealth(installDir, token)) {
    out.say("health not confirmed: " + e.message);
    return 1;
  }
  out.say("health confirmed");
  return 0;
}

// What a start is asked to do besides its usual round.
struct startRequest {
  std::vector<std::int32_t> AlsoWaitFor;
  example_launcher::feedSource Feed;
  std::int32_t RetryHeldBack = 0;  // a held-back sequence to try once more
  std::string Outcomes;            // where attempt reports go: a stand-in for the team's endpoint
};

// Forwards the report of the last attempt, once: a real launcher posts the line to its
// team's own endpoint (and tries again at a later start when that fails).
void forwardAttempt(const journal& out, const std::string& installDir, const std::string& outcomes) {
  auto attempt = readLastAttempt(installDir);
  if (!attempt) {
    out.say("no attempt to report: " + attempt.err.message);
    return;
  }
  std::ofstream file(pathOf(outcomes), std::ios::binary | std::ios::app);
  if (!(file << attemptReport(attempt.value) + "\n") || !file.flush()) {
    out.say("the attempt could not be reported to " + outcomes);
    return;
  }
  out.say("reported the attempt at sequence " + std::to_string(attempt.value.Sequence) +
          (attempt.value.Channel.empty() ? std::string() : " of channel " + attempt.value.Channel));
}

int startNormally(const journal& out, const std::string& installDir, const std::string& self,
                  const startRequest& asked) {
  const std::vector<std::int32_t>& alsoWaitFor = asked.AlsoWaitFor;
  const example_launcher::feedSource& feed = asked.Feed;
  out.say("started (PID " + std::to_string(ownProcessId()) + ")");
  // The installed updater: it replaces its own file as well as the others.
  const std::string updater = installedUpdaterPath(installDir);

  // 0. An update running right now (started by an earlier start of ours): its files may
  // be half replaced, and it starts the launcher itself when it is done.
  if (updateRunning(installDir)) {
    out.say("an update is running; leaving the install alone");
    return 0;
  }

  // 1. An update cut short.
  if (interruptedUpdatePending(installDir)) {
    auto status = recoverInterruptedUpdate(updater, installDir, kUpdaterRunLimit);
    if (!status) {
      out.say("recovery could not run: " + status.err.message);
      return 1;
    }
    if (status.value.Status == exit_status::kUpdateRunning) {
      // Its files may be half replaced right now: nothing of the install may run.
      out.say("an update is running; leaving the install alone");
      return 0;
    }
    out.say("recovery ended with status " + statusText(status.value.Status) + ": " + lastAttemptLine(installDir));
    if (status.value.FilesPutBack) {
      // This process still runs from the files of the update that was put back.
      auto again = startOwnProgramAgain({}, installDir);
      out.say(again ? "the previous release's files are back; starting again as PID " + std::to_string(again.value)
                    : "the previous release's files are back, but starting again failed: " + again.err.message);
      return again ? 0 : 1;
    }
  }

  // 2. What is installed, from the disk: a fresh install of a launcher with a release of
  // its own records it first, so that no older release is ever taken.
  if (kOwnSequence > 0) (void)recordFreshInstall(installDir, kOwnRelease, kOwnSequence);
  if (auto last = readLastUpdate(installDir)) {
    out.say("installed: release " + last.value.Release + ", sequence " + std::to_string(last.value.Sequence) +
            ", updated at " + last.value.UpdatedAt);
  } else if (last.err.notFound) {
    out.say("installed: no update recorded yet");
  } else {
    out.say("the record of the last update is damaged: " + last.err.message);
  }
  // A damaged record leaves the launcher's own sequence as the only one it knows.
  auto state = readInstallState(installDir, kOwnSequence);
  if (!state) state.value.Sequence = kOwnSequence;
  const std::int32_t installed = state.value.Sequence;
  if (state.value.Mixed) out.say(mixedInstallText(state.value));

  // 3. The last attempt; a failed one is held back from here on.
  const std::string stage = stageDirectory(installDir);
  const std::string attempt = joinPath({installDir, "updates", "example_launcher_attempt.txt"});
  const std::string endpoint = joinPath({installDir, "updates", "example_launcher_outcomes.txt"});
  std::string outcomes = asked.Outcomes;
  if (!outcomes.empty()) {
    std::error_code made;
    fs::create_directories(pathOf(updatesDirectory(installDir)), made);
    if (!writeText(endpoint, outcomes)) out.say("cannot keep where attempts are reported");
  } else if (const auto kept = readText(endpoint)) {
    outcomes = *kept;
  }
  auto held = heldBackReleases(installDir);
  if (!held) out.say("the held-back releases cannot be read: " + held.err.message);
  if (const auto attempted = readText(attempt)) {
    if (*attempted == std::to_string(installed) && !state.value.Mixed) {
      out.say("the update to sequence " + *attempted + " took");
    } else {
      out.say("the update to sequence " + *attempted + " did not take: " + lastAttemptText(installDir));
      for (const heldBackRelease& release : held.value) {
        if (std::to_string(release.Sequence) == *attempted) {
          out.say("release " + release.Release + " (sequence " + *attempted + ") " + heldBackText(release));
        }
      }
      drop(out, installDir, stage);
    }
    if (!outcomes.empty()) forwardAttempt(out, installDir, outcomes);
    removeFile(attempt);
  }
  if (asked.RetryHeldBack > 0) {
    auto retried = retryHeldBackRelease(installDir, asked.RetryHeldBack);
    out.say(!retried        ? "the held-back releases cannot be changed: " + retried.err.message
            : retried.value ? "sequence " + std::to_string(asked.RetryHeldBack) + " is tried once more"
                            : "sequence " + std::to_string(asked.RetryHeldBack) + " is not held back");
  }

  // 4. Rollback copies that nothing needs: all but the one of the installed release's
  // predecessor and, after an interruption, the one that recovery needs.
  auto pruned = pruneRollbackCopies(installDir);
  if (!pruned) out.say("old rollback copies not removed: " + pruned.err.message);
  if (!pruned.value.Removed.empty()) {
    out.say("removed " + std::to_string(pruned.value.Removed.size()) + " old rollback copies");
  }

  // 5. A release for this install from the channel, downloaded into the stage.
  if (!feed.URL.empty() && !example_launcher::downloadFromFeed([&](const std::string& line) { out.say(line); }, feed,
                                                               stage, {installDir, kOwnSequence})) {
    return 0;
  }

  // 6. A staged release.
  const stagedUpdate update = stagedUpdateIn(stage);
  const auto complete = stagedUpdateComplete(update);
  if (!complete || !complete.value) {
    out.say(complete ? "no update staged" : "the stage cannot be read: " + complete.err.message);
    return 0;
  }
  auto verified = verifyStagedUpdate(updater, update, installDir, kUpdaterRunLimit);
  if (!verified) {
    out.say("the check of the staged update did not finish: " + verified.err.message);
    return 1;
  }
  if (verified.value.Status != exit_status::kSuccess) {
    out.say("staged update refused with status " + statusText(verified.value.Status) + ": " + lastLogLine(installDir));
    drop(out, installDir, stage);
    return 0;
  }
  out.say(verified.value.ReportLine);
  const std::int32_t staged = verified.value.Release.Sequence;
  // Over a mixed install the installed sequence itself goes on, to make it whole.
  if (staged < installed || (staged == installed && !state.value.Mixed)) {
    out.say("the staged release is not newer than the installed one; dropped");
    drop(out, installDir, stage);
    return 0;
  }
  auto stagedHeld = findHeldBackRelease(installDir, staged);
  if (stagedHeld && stagedHeld.value && !(state.value.Mixed && staged == installed)) {
    out.say("the staged release is " + heldBackText(*stagedHeld.value) + "; dropped");
    drop(out, installDir, stage);
    return 0;
  }

  auto token = makeHealthToken();
  if (!token) {
    out.say("no health token: " + token.err.message);
    return 1;
  }
  applyRequest request;
  request.Update = update;
  request.InstallDir = installDir;
  request.Restart = self;
  request.HealthToken = token.value;
  request.WaitPIDs = {ownProcessId()};
  request.WaitPIDs.insert(request.WaitPIDs.end(), alsoWaitFor.begin(), alsoWaitFor.end());
  // Every other program of the install, such as a running core, must end first too.
  if (auto running = programsRunningFromInstall(installDir)) {
    for (const runningProgram& program : running.value) {
      if (std::find(request.WaitPIDs.begin(), request.WaitPIDs.end(), program.ProcessId) == request.WaitPIDs.end()) {
        out.say("waiting for " + program.Executable + " (PID " + std::to_string(program.ProcessId) + ") too");
        request.WaitPIDs.push_back(program.ProcessId);
      }
    }
  } else {
    out.say("the programs running from the install cannot be listed: " + running.err.message);
  }
  if (!writeText(attempt, std::to_string(verified.value.Release.Sequence))) {
    out.say("cannot note the attempt; not updating");
    return 1;
  }
  auto started = startUpdate(updater, request);
  if (!started) {
    out.say("the updater did not start: " + started.err.message);
    removeFile(attempt);
    return 1;
  }
  out.say("updater started as PID " + std::to_string(started.value) + "; exiting so that it can replace the files");
  return 0;
}

int runExampleLauncher(const std::vector<std::string>& arguments) {
  auto self = ownExecutablePath();
  if (!self) {
    std::fprintf(stderr, "example_launcher: %s\n", self.err.message.c_str());
    return 1;
  }
  const std::string installDir = joinPath({self.value, ".."});
  const journal out{joinPath({installDir, "example_launcher.log"})};

  if (const auto token = startedByUpdate(arguments)) return confirm(out, installDir, *token);

  startRequest request;
  bool understood = arguments.size() % 2 == 0;
  for (std::size_t i = 0; understood && i < arguments.size(); i += 2) {
    const std::string& value = arguments[i + 1];
    const auto number = parsePid(value);
    if (arguments[i] == "--wait-for" && number) {
      request.AlsoWaitFor.push_back(*number);
    } else if (arguments[i] == "--retry-held-back" && number) {
      request.RetryHeldBack = *number;
    } else if (arguments[i] == "--feed" && !value.empty()) {
      request.Feed.URL = value;
    } else if (arguments[i] == "--channel" && !value.empty()) {
      request.Feed.Channel = value;
    } else if (arguments[i] == "--outcomes" && !value.empty()) {
      request.Outcomes = value;
    } else {
      understood = false;
    }
  }
  if (!understood || request.Feed.URL.empty() != request.Feed.Channel.empty()) {
    std::fputs(
        "usage: example_launcher [--wait-for <pid>]... [--retry-held-back <sequence>]"
        " [--feed <url> --channel <name>] [--outcomes <file>]\n",
        stderr);
    return 2;
  }
  return startNormally(out, installDir, self.value, request);
}

}  // namespace

// One entry point on every system: on Windows the library reads the arguments from the
// UTF-16 command line, whatever argv holds.
int main(int argc, char** argv) {
  restrictDllSearchToSystemFolder();
  const auto arguments = programArguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "example_launcher: %s\n", arguments.err.message.c_str());
    return 2;
  }
  return runExampleLauncher(arguments.value);
}
