#include "e2e/launcher_rounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher_client/install_paths.h"
#include "launcher_client/last_update.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/scratch_dir.h"
#include "update_signer/commands.h"

namespace launcher_fetch::testing {

namespace fs = std::filesystem;
namespace platform = updater::platform;
using namespace updater::testing;

namespace {

std::string programOf(const std::string& name, const std::string& keySet) {
  return programPath(keySet.empty() ? name : name + "_" + keySet);
}

// The number after `marker` in the first line of `text` at or after `from` that holds
// it, and where that line ends; -1 when there is none.
int numberAfter(const std::string& text, const std::string& marker, std::size_t& from) {
  const std::size_t at = text.find(marker, from);
  if (at == std::string::npos) return -1;
  from = at + marker.size();
  return std::atoi(text.c_str() + from);
}

std::string logOf(const std::string& installDir) {
  const std::string path = platform::joinPath({installDir, "example_launcher.log"});
  return exists(path) ? readFile(path) : std::string();
}

}  // namespace

fileSet programsRelease(int sequence, const std::string& keySet) {
  const std::string tag = "\nrelease " + std::to_string(sequence) + "\n";
  return {
      {"qel_vyn_launcher.exe", readFile(programOf("example_launcher", keySet)) + tag},
      {"qel_vyn_updater.exe", readFile(programOf("qel_vyn_updater", keySet)) + tag},
      {"qel_vyn_core.exe", "core of release " + std::to_string(sequence)},
      {"vyninjector.exe", "injector of release " + std::to_string(sequence)},
  };
}

void makeInstall(const std::string& installDir, const fileSet& files, int sequence) {
  fs::create_directories(fs::path(installDir));
  for (const auto& [name, content] : files) {
    const std::string path = platform::joinPath({installDir, name});
    writeFile(path, content);
    fs::permissions(fs::path(path), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  }
  if (sequence > 0) {
    auto recorded = launcher_client::recordFreshInstall(installDir, std::to_string(sequence) + ".0", sequence);
    ASSERT_TRUE(recorded && recorded.value) << recorded.err.message;
  }
}

childOutcome publishWith(const std::string& signer, const std::string& keyFile, const std::string& workDir,
                         const std::string& site, const std::string& channel, int sequence, const fileSet& files,
                         const std::vector<std::string>& options) {
  const std::string folder = platform::joinPath({workDir, "release-" + std::to_string(sequence)});
  (void)platform::removeTree(folder);
  for (const auto& [name, content] : files) writeFile(platform::joinPath({folder, name}), content);
  const std::string release = std::to_string(sequence) + ".0";
  const std::string manifest = platform::joinPath({folder, "manifest.json"});
  const std::string signature = platform::joinPath({folder, "manifest.sig"});
  std::string out;
  std::string err;
  EXPECT_EQ(updater::signer::runSigner(
                {"manifest", "--key-file", keyFile, release, std::to_string(sequence), folder, manifest}, out, err),
            0)
      << err;
  EXPECT_EQ(updater::signer::runSigner({"sign", keyFile, manifest, signature}, out, err), 0) << err;
  std::vector<std::string> words = {"publish"};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), {keyFile, manifest, signature, folder, site, channel});
  return runChild(signer, words, workDir);
}

launcherRound runLauncherRound(const std::string& installDir, const std::vector<std::string>& arguments,
                               const std::function<void(const launcherRound&, int updaterPid)>& meanwhile) {
  launcherRound round;
  const std::size_t logBefore = logOf(installDir).size();
  const std::string launcher = platform::joinPath({installDir, launcher_client::kLauncherFile});
  round.Start = runChild(launcher, arguments, platform::joinPath({installDir, ".."}));
  std::size_t from = 0;
  const int updater = numberAfter(round.Start.standardOutput, "updater started as PID ", from);
  if (updater > 0) {
    watchedProcess run = watchProcess(updater);
    if (meanwhile) meanwhile(round, updater);
    round.UpdaterStatus = waitForExitStatus(run, std::chrono::minutes(3));
    if (round.UpdaterStatus == exit_status::kSuccess || round.UpdaterStatus == exit_status::kHandshakeRolledBack) {
      // The launcher that the run started in the end says who it is first; once it has
      // ended by itself, everything it does to the install is done.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      int started = -1;
      while (started < 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string log = logOf(installDir);
        std::size_t at = logBefore;
        (void)numberAfter(log, "started", at);  // this round's own start
        for (const char* marker : {"started by the updater (PID ", "started (PID "}) {
          std::size_t next = at;
          if (const int pid = numberAfter(log, marker, next); pid > 0) started = pid;
        }
        if (started < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_GT(started, 0) << "no launcher started after the update:\n" << logOf(installDir);
      if (started > 0) {
        EXPECT_TRUE(endsWithin(started, std::chrono::minutes(2))) << "PID " << started << " still runs";
      }
    }
  }
  round.Log = logOf(installDir).substr(logBefore);
  return round;
}

int recordedSequence(const std::string& installDir) {
  auto record = launcher_client::readLastUpdate(installDir);
  return record ? record.value.Sequence : 0;
}

bool said(const std::string& text, const std::string& line) {
  for (const std::string& form : {"example_launcher: " + line, line}) {
    for (const char* end : {"\n", "\r\n"}) {
      const std::string whole = form + end;
      for (std::size_t at = text.find(whole); at != std::string::npos; at = text.find(whole, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') return true;
      }
    }
  }
  return false;
}

bool saidStarting(const std::string& text, const std::string& start) {
  for (const std::string& form : {"example_launcher: " + start, start}) {
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
      if (at == 0 || text[at - 1] == '\n') return true;
    }
  }
  return false;
}

}  // namespace launcher_fetch::testing
