// example_launcher: the launcher's half of an update, built on the launcher library, as
// the demonstration and the end-to-end test run it. Installed as qel_vyn_launcher.exe,
// its install directory is the folder it lies in. It says what it does on standard
// output and in example_launcher.log beside it.
//
// Started by the updater with a health token, it confirms its health and ends.
// Started otherwise:
//   1. it puts back an update that was cut short (the updater's -recover);
//   2. it reads what is installed from the record of the last update;
//   3. it tells whether its last attempt took: the updater removes the stage only after
//      a confirmed update, so a stage still there after an attempt means it failed, and
//      the stage is dropped instead of being tried again and again;
//   4. with --feed <url> --channel <name>, it asks that channel for a newer release and
//      downloads it into updates/stage (feed_download.cpp);
//   5. when a release is staged in updates/stage (files/, manifest.json, manifest.sig),
//      it verifies it with -verify-only, refuses one that fails or is not newer than
//      what is installed, and otherwise starts the applying run, naming itself (and any
//      process given with --wait-for <pid>) as processes to wait for, and ends.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed_download.h"
#include "install/replace_through_temporary.h"
#include "launcher_client/handshake.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_update.h"
#include "launcher_client/recovery.h"
#include "launcher_client/updater_start.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/dll_search_windows.h"
#include "platform/program_arguments_windows.h"
#include "platform/wide_text_windows.h"
#endif

namespace {

using namespace launcher_client;
namespace platform = updater::platform;

constexpr std::int64_t kUpdaterRunLimit = 120'000'000'000;  // verify-only and -recover

// Lines go to standard output and to the log beside the launcher.
struct journal {
  std::string path;
  void say(const std::string& line) const {
    platform::writeStandardOutput("example_launcher: " + line + "\n");
    auto file = platform::openForAppend(path, 0644);
    if (!file) return;
    (void)platform::writeAll(file.value, line + "\n");
    (void)platform::closeFile(file.value);
  }
};

std::optional<std::int32_t> parsePid(std::string_view text) {
  std::int32_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The last line of the updater's log: why its last run ended the way it did.
std::string lastLogLine(const std::string& installDir) {
  auto text = platform::readWholeFile(updaterLogPath(installDir));
  if (!text) return "(no log)";
  std::string_view rest = text.value;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  const std::size_t start = rest.find_last_of('\n');
  return std::string(start == std::string_view::npos ? rest : rest.substr(start + 1));
}

bool writeText(const std::string& path, const std::string& text) {
  return !updater::replaceThroughTemporary(path, 0644,
                                           [&](platform::fileHandle file) { return platform::writeAll(file, text); });
}

int confirm(const journal& out, const std::string& installDir, const std::string& token) {
  out.say("started by the updater (PID " + std::to_string(platform::currentProcessId()) + ")");
  if (auto e = confirmHealth(installDir, token)) {
    out.say("health not confirmed: " + e.message);
    return 1;
  }
  out.say("health confirmed");
  return 0;
}

int startNormally(const journal& out, const std::string& installDir, const std::string& self,
                  const std::vector<std::int32_t>& alsoWaitFor, const example_launcher::feedSource& feed) {
  out.say("started (PID " + std::to_string(platform::currentProcessId()) + ")");

  // 1. An update cut short.
  if (interruptedUpdatePending(installDir)) {
    auto status = recoverInterruptedUpdate(installedUpdaterPath(installDir), installDir, kUpdaterRunLimit);
    if (!status) {
      out.say("recovery could not run: " + status.err.message);
      return 1;
    }
    if (status.value == kUpdateRunning) {
      out.say("an update is running; leaving the install alone");
      return 0;
    }
    out.say("recovery ended with status " + std::to_string(status.value) + ": " + lastLogLine(installDir));
  }

  // 2. What is installed.
  std::int32_t installedSequence = 0;  // a real launcher knows its own release's sequence
  if (auto last = readLastUpdate(installDir)) {
    installedSequence = last.value.Sequence;
    out.say("installed: release " + last.value.Release + ", sequence " + std::to_string(installedSequence) +
            ", updated at " + last.value.UpdatedAt);
  } else if (last.err.notFound) {
    out.say("installed: no update recorded yet");
  } else {
    out.say("the record of the last update is damaged: " + last.err.message);
  }

  // 3. The last attempt.
  const std::string stage = platform::joinPath({installDir, "updates", "stage"});
  const std::string attempt = platform::joinPath({installDir, "updates", "example_launcher_attempt.txt"});
  if (auto attempted = platform::readWholeFile(attempt)) {
    if (attempted.value == std::to_string(installedSequence)) {
      out.say("the update to sequence " + attempted.value + " took");
    } else {
      out.say("the update to sequence " + attempted.value + " did not take: " + lastLogLine(installDir));
      (void)platform::removeTree(stage);
    }
    (void)platform::removePath(attempt);
  }

  // 4. A newer release from the channel, downloaded into the stage.
  if (!feed.URL.empty()) {
    example_launcher::downloadFromFeed([&](const std::string& line) { out.say(line); }, feed, stage, installedSequence);
  }

  // 5. A staged release.
  const stagedUpdate update = {stage, platform::joinPath({stage, "manifest.json"}),
                               platform::joinPath({stage, "manifest.sig"})};
  if (platform::queryStatus(update.Manifest)) {
    out.say("no update staged");
    return 0;
  }
  // The installed updater: it replaces its own file as well as the others.
  const std::string updater = installedUpdaterPath(installDir);
  auto verified = verifyStagedUpdate(updater, update, installDir, kUpdaterRunLimit);
  if (!verified) {
    out.say("the check of the staged update did not finish: " + verified.err.message);
    return 1;
  }
  if (verified.value.Status != 0) {
    out.say("staged update refused with status " + std::to_string(verified.value.Status) + ": " +
            lastLogLine(installDir));
    (void)platform::removeTree(stage);
    return 0;
  }
  out.say(verified.value.ReportLine);
  if (verified.value.Release.Sequence <= installedSequence) {
    out.say("the staged release is not newer than the installed one; dropped");
    (void)platform::removeTree(stage);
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
  request.WaitPIDs = {platform::currentProcessId()};
  request.WaitPIDs.insert(request.WaitPIDs.end(), alsoWaitFor.begin(), alsoWaitFor.end());
  if (!writeText(attempt, std::to_string(verified.value.Release.Sequence))) {
    out.say("cannot note the attempt; not updating");
    return 1;
  }
  auto started = startUpdate(updater, request);
  if (!started) {
    out.say("the updater did not start: " + started.err.message);
    (void)platform::removePath(attempt);
    return 1;
  }
  out.say("updater started as PID " + std::to_string(started.value) + "; exiting so that it can replace the files");
  return 0;
}

int runExampleLauncher(const std::vector<std::string>& arguments) {
  auto self = platform::currentExecutablePath();
  if (!self) {
    platform::writeStandardError("example_launcher: " + self.err.message + "\n");
    return 1;
  }
  const std::string installDir = platform::joinPath({self.value, ".."});
  const journal out{platform::joinPath({installDir, "example_launcher.log"})};

  if (const auto token = startedByUpdate(arguments)) return confirm(out, installDir, *token);

  std::vector<std::int32_t> alsoWaitFor;
  example_launcher::feedSource feed;
  bool understood = arguments.size() % 2 == 0;
  for (std::size_t i = 0; understood && i < arguments.size(); i += 2) {
    const std::string& value = arguments[i + 1];
    if (const auto pid = parsePid(value); arguments[i] == "--wait-for" && pid) {
      alsoWaitFor.push_back(*pid);
    } else if (arguments[i] == "--feed" && !value.empty()) {
      feed.URL = value;
    } else if (arguments[i] == "--channel" && !value.empty()) {
      feed.Channel = value;
    } else {
      understood = false;
    }
  }
  if (!understood || feed.URL.empty() != feed.Channel.empty()) {
    platform::writeStandardError("usage: example_launcher [--wait-for <pid>]... [--feed <url> --channel <name>]\n");
    return 2;
  }
  return startNormally(out, installDir, self.value, alsoWaitFor, feed);
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::platform::restrictDllSearchToSystemFolder();
  const auto given = updater::platform::readProgramArguments();
  if (given.FirstInvalid != 0) return 2;
  return runExampleLauncher(given.Words);
}
#else
int main(int argc, char** argv) {
  return runExampleLauncher(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
