// Shared pieces of the end-to-end tests: a scratch install with the four launcher files,
// a signed release staged beside it, and runs of the real updater executable.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher_contract/build_identity.h"
#include "launcher_contract/install_layout.h"
#include "launcher_contract/journal.h"
#include "launcher_contract/last_update_record.h"
#include "launcher_client/exit_status.h"
#include "support/child_process.h"
#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "trust/manifest.h"

namespace updater::testing {

namespace exit_status = launcher_client::exit_status;

// How a run of the fault-point updater ends when it is killed at its planned point
// (support/faulty_updater_main.cpp).
inline constexpr int kKilledAtFaultPoint = 77;

inline constexpr const char* kIdentity = updater::kBuildIdentity;

inline std::string updaterPath() { return programPath("qel_vyn_updater"); }

// A -recover run for the install at `install`.
inline std::vector<std::string> recoverArguments(const std::string& install) {
  return {"-recover", "-install-dir", install};
}

// The lines of a log's text without their time stamps; checks each stamp and the CRLF ends.
inline std::vector<std::string> messagesIn(const std::string& text) {
  std::vector<std::string> messages;
  static const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)) (.*))");
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "log line without CRLF: " << text.substr(start);
    if (end == std::string::npos) break;
    const std::string one = text.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(one, m, line)) << one;
    messages.push_back(m.size() > 3 ? m[3].str() : one);
    start = end + 2;
  }
  return messages;
}

// The same for the log at `logPath`.
inline std::vector<std::string> logMessages(const std::string& logPath) { return messagesIn(readFile(logPath)); }

inline std::string pathOf(const std::filesystem::path& p) { return p.string(); }

// A state record as a confirmed update at `sequence` writes it.
inline std::string stateRecordAt(int sequence) {
  updateState state;
  state.UpdatedAt = "2024-05-01T13:45:10Z";
  state.Release = "1.0." + std::to_string(sequence);
  state.Sequence = sequence;
  state.RollbackDir = "launcher_rollback/20240501T134510Z";
  for (const auto target : requiredTargets) state.Items.push_back({std::string(target), true});
  return encodeState(state);
}

// Polls `path` until it exists and holds `content`, or `done` turns true; bounded so that
// a broken run cannot hang the test.
inline bool awaitFile(const std::string& path, const std::string& content, const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Only opened when there is content to look for: an open file may stand in the run's way.
    if (exists(path) && (content.empty() || readFile(path).find(content) != std::string::npos)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A scratch install directory holding the four current launcher files; the launcher
// itself is a copy of the test launcher, so that it can be started and confirm.
struct launcherInstall {
  scratchDir root;
  std::string install = root.at("install");
  releaseFixture release;

  launcherInstall() {
    std::filesystem::create_directories(install);
    for (const auto target : requiredTargets) writeFile(installed(std::string(target)), "old " + std::string(target));
    std::filesystem::copy_file(programPath("test_launcher"), installed("qel_vyn_launcher.exe"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  ~launcherInstall() {
    // Stop any test launcher that is still running in the install directory, and wait
    // until it has seen the stop file: the folder goes away with the fixture.
    writeFile(install + "/test_launcher_stop", "");
    const std::string pidFile = install + "/test_launcher.pid";
    const int pid = exists(pidFile) ? std::atoi(readFile(pidFile).c_str()) : 0;
    if (pid > 0) endsWithin(pid, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // Where the updater keeps its files in this install.
  installLayout layout() const { return layoutOf(install); }
  std::string installed(const std::string& name) const { return install + "/" + name; }
  std::string logPath() const { return layout().Log; }
  std::string launcherPath() const { return installed("qel_vyn_launcher.exe"); }

  // Stages a new release whose launcher is the test launcher with a release tag appended.
  void stageRelease(const std::string& launcherMode = "confirm") {
    std::map<std::string, std::string> files;
    for (const auto target : requiredTargets) files[std::string(target)] = "new " + std::string(target);
    files["qel_vyn_launcher.exe"] = readFile(programPath("test_launcher")) + "\nrelease 2\n";
    release = makeRelease(root.at(""), files);
    writeFile(install + "/test_launcher_mode.txt", launcherMode + "\n");
  }

  std::vector<std::string> applyArguments(const std::string& token = "tok123") const {
    return {"-stage",       release.stageDir, "-manifest", release.manifestPath, "-sig",          release.signaturePath,
            "-install-dir", install,          "-restart",  launcherPath(),       "-health-token", token};
  }

  // A -verify-only run of the staged release for this install.
  std::vector<std::string> verifyArguments() const {
    return {"-verify-only",        "-stage",       release.stageDir, "-manifest", release.manifestPath, "-sig",
            release.signaturePath, "-install-dir", install};
  }

  // Every option, and a -wait-pid for `pid`.
  std::vector<std::string> applyArgumentsWaitingFor(int pid) const {
    auto arguments = applyArguments();
    arguments.insert(arguments.end(), {"-wait-pid", std::to_string(pid)});
    return arguments;
  }

  childOutcome run(const std::vector<std::string>& arguments) const {
    return runChild(updaterPath(), arguments, root.at(""));
  }

  bool holdsOldFiles() const {
    bool same = readFile(launcherPath()) == readFile(programPath("test_launcher"));
    for (const auto target : requiredTargets) {
      if (target == "qel_vyn_launcher.exe") continue;
      same = same && readFile(installed(std::string(target))) == "old " + std::string(target);
    }
    return same;
  }

  bool holdsNewFiles() const {
    bool same = true;
    for (const auto& [name, content] : release.files) same = same && readFile(installed(name)) == content;
    return same;
  }

  std::string lockPath() const { return layout().Lock; }
  std::string journalPath() const { return layout().Journal; }

  // Waits until a run started beside the test holds the install's lock, which it takes
  // once the update is proven and before it waits for processes. False when `done` (the
  // run has ended) comes first.
  bool awaitLock(const std::atomic<bool>& done) const { return awaitFile(lockPath(), "", done); }
  // Waits until the run's journal says that replacement has begun. (Not on Windows: a
  // read there holds the journal open, and the run's next rewrite of it waits for us.)
  bool awaitReplacement(const std::atomic<bool>& done) const { return awaitFile(journalPath(), "\"replace\"", done); }

  // Leaves the install as a run killed in the middle of its replacements would: the
  // files of `replaced` changed, backups of all four in a rollback folder, and a journal.
  void leaveInterruptedUpdate(const std::vector<std::string>& replaced,
                              const std::string& folder = "20240501T134510.123456789Z") const {
    const installLayout layout = layoutOf(install);
    updateJournal journal;
    journal.Release = "1.2.3";
    journal.Sequence = 7;
    journal.RollbackDir = folder;
    journal.Phase = kJournalPhaseReplace;
    std::filesystem::create_directories(layout.rollbackDir(folder));
    for (const auto target : requiredTargets) {
      const std::string name(target);
      const std::string old = readFile(installed(name));
      std::filesystem::copy_file(installed(name), layout.rollbackDir(folder) + "/" + name);  // with its mode
      placement item;
      item.Target = name;
      item.Existed = item.BackedUp = true;
      item.BackupSize = static_cast<std::int64_t>(old.size());
      item.BackupSHA256 = sha256Hex(old);
      journal.Items.push_back(item);
    }
    for (const auto& name : replaced) writeFile(installed(name), "half-way bytes of " + name);
    ASSERT_FALSE(writeJournal(layout.Journal, journal));
  }

  std::vector<std::string> rollbackDirs() const {
    std::vector<std::string> dirs;
    const auto base = std::filesystem::path(layout().RollbackRoot);
    if (!std::filesystem::exists(base)) return dirs;
    for (const auto& entry : std::filesystem::directory_iterator(base)) dirs.push_back(entry.path().string());
    return dirs;
  }
};

// The points at which a traced run of the fault-point updater changed the disk, one line
// each ("<n> <operation> <subject>").
inline std::vector<std::string> traceOf(const std::string& traceFile) {
  std::vector<std::string> points;
  const std::string text = exists(traceFile) ? readFile(traceFile) : std::string();
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    points.push_back(std::move(line));
  }
  return points;
}

// The number of the first traced point of `operation` whose subject ends with `tail`
// (with "/" for every separator); 0 when there is none.
inline long pointOf(const std::vector<std::string>& points, const std::string& operation, const std::string& tail) {
  for (const auto& line : points) {
    const std::size_t space = line.find(' ');
    std::string rest = line.substr(space + 1);
    for (auto& c : rest) {
      if (c == '\\') c = '/';
    }
    if (rest.rfind(operation + " ", 0) != 0) continue;
    if (rest.size() >= tail.size() && rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0) {
      return std::atol(line.substr(0, space).c_str());
    }
  }
  return 0;
}

// A run of the updater built with fault points, with a plan of faults
// ("trace=<file>;kill=<n>;block=<n>:<path>", see support/faulty_updater_main.cpp).
inline childOutcome runWithFaults(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                                  const std::string& faults) {
  return runChildWithEnvironment(programPath("qel_vyn_updater_faults"), arguments, workingDirectory,
                                 {"UPDATER_TEST_FAULTS=" + faults});
}

// The number of the point at which a whole applying run of the fault-point updater first
// does `operation` on a path ending with `tail` (see pointOf), traced in a fresh install
// beside `f`'s with the same staged release; with `relative`, the run is given its
// install directory as "." from inside it. The traced run takes the stage with it, so the
// release is staged again for `f`. 0 when the run never does it.
inline long tracedPoint(launcherInstall& f, const std::string& operation, const std::string& tail,
                        bool relative = false) {
  launcherInstall traced;
  traced.release = f.release;
  auto arguments = traced.applyArguments();
  if (relative) arguments[7] = ".";
  const std::string trace = f.root.at("trace.txt");
  std::filesystem::remove(trace);
  const auto run = runWithFaults(arguments, relative ? traced.install : traced.root.at(""), "trace=" + trace);
  EXPECT_EQ(run.exitCode, exit_status::kSuccess) << readFile(traced.logPath());
  f.stageRelease("confirm");
  return pointOf(traceOf(trace), operation, tail);
}

// A run of the updater on a thread of its own; join() waits for its outcome.
struct backgroundRun {
  std::atomic<bool> done{false};
  childOutcome outcome;
  std::thread thread;
  backgroundRun(const std::string& program, std::vector<std::string> arguments, std::string workingDirectory)
      : thread([this, program, arguments = std::move(arguments), workingDirectory = std::move(workingDirectory)] {
          outcome = runChild(program, arguments, workingDirectory);
          done = true;
        }) {}
  ~backgroundRun() {
    if (thread.joinable()) thread.join();
  }
  const childOutcome& join() {
    if (thread.joinable()) thread.join();
    return outcome;
  }
};

// A running process for the updater to wait for: a test launcher in a directory of its
// own, ended when the test is done with it.
struct blockingProcess {
  scratchDir dir;
  int pid = -1;

  blockingProcess() {
    writeFile(dir.at("test_launcher_mode.txt"), "report-pid\n");
    pid = startDetached(programPath("test_launcher"), {}, dir.at(""));
  }
  ~blockingProcess() { end(); }
  void end() {
    if (pid > 0) killProcess(pid);
    pid = -1;
  }
};

}  // namespace updater::testing
