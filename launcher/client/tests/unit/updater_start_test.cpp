// Starting the updater: the words it receives are exactly the options and values of the
// request, through the system's own quoting and splitting, for the run that is waited
// for and for the detached one; and running a program to its end reports its status and
// output, whatever it writes and however long it takes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "launcher_client/updater_start.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/process.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace launcher_client {
namespace {

using updater::testing::exists;
using updater::testing::processIsRunning;
using updater::testing::programPath;
using updater::testing::readFile;
using updater::testing::scratchDir;
namespace platform = updater::platform;

constexpr std::int64_t kSecond = 1'000'000'000;

std::string testChild() { return programPath("test_child"); }

std::string hex(const std::string& word) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : word) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// What test_child prints for these words.
std::string echoed(const std::vector<std::string>& words) {
  std::string lines;
  for (const auto& word : words) lines += hex(word) + "\n";
  return lines;
}

// Values that the quoting must carry through: blanks, tabs, quotes, backslashes before
// quotes and at the end, a leading dash, characters a shell would act on, non-ASCII.
const std::vector<std::string> kAwkwardValues = {
    "C:\\dir with space\\stage",
    "say \"hi\"",
    "trailing\\",
    "with space\\",
    "back\\\"quote",
    "-starts-with-a-dash",
    "tab\there",
    "%PATH% a&b|c<d>e^f $HOME `x`",
    "caf\xC3\xA9 \xE6\x9B\xB4\xE6\x96\xB0",
    "",
};

TEST(UpdaterStart, ArgumentsAreTheRequestInTheUpdatersOptions) {
  applyRequest request;
  request.Update = {"S", "M", "G"};
  request.InstallDir = "I";
  request.Restart = "R";
  request.HealthToken = "T";
  request.WaitPIDs = {42, 7, 42};
  EXPECT_EQ(
      applyArguments(request),
      (std::vector<std::string>{"-stage", "S", "-manifest", "M", "-sig", "G", "-install-dir", "I", "-restart", "R",
                                "-health-token", "T", "-wait-pid", "42", "-wait-pid", "7", "-wait-pid", "42"}));
  EXPECT_EQ(verifyArguments(request.Update, "I"), (std::vector<std::string>{"-verify-only", "-stage", "S", "-manifest",
                                                                            "M", "-sig", "G", "-install-dir", "I"}));
  EXPECT_EQ(verifyArguments(request.Update, ""),
            (std::vector<std::string>{"-verify-only", "-stage", "S", "-manifest", "M", "-sig", "G"}));
}

TEST(UpdaterStart, AWaitedRunReceivesEveryWordAsGiven) {
  for (const auto& value : kAwkwardValues) {
    SCOPED_TRACE("[" + value + "]");
    applyRequest request;
    request.Update = {value, value + "manifest", "sig " + value};
    request.InstallDir = value;
    request.Restart = value;
    request.HealthToken = value;
    request.WaitPIDs = {1};
    for (const auto& words : {applyArguments(request), verifyArguments(request.Update, value)}) {
      auto finished = platform::runToEnd(testChild(), words, "", 60 * kSecond);
      ASSERT_TRUE(finished) << finished.err.message;
      EXPECT_EQ(finished.value.exitStatus, 0);
      EXPECT_EQ(finished.value.standardOutput, echoed(words));
    }
  }
}

// Waits until the detached child has written its report and ended.
std::string receivedByDetachedChild(const scratchDir& install, std::int32_t pid) {
  const std::string report = install.at("received_arguments.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!exists(report) || processIsRunning(pid)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(processIsRunning(pid));
  return readFile(report);
}

TEST(UpdaterStart, ADetachedRunReceivesEveryWordAsGivenInASessionOfItsOwn) {
  scratchDir install;
  applyRequest request;
  request.InstallDir = install.at("");
  request.Restart = install.at("qel_vyn_launcher.exe");
  request.HealthToken = " tok 1";
  request.WaitPIDs = {platform::currentProcessId(), 2147483647};
  for (const auto& value : kAwkwardValues) {
    if (value.empty()) continue;  // refused before the start (below)
    SCOPED_TRACE("[" + value + "]");
    request.Update = {value, value, value};
    auto started = startUpdate(testChild(), request);
    ASSERT_TRUE(started) << started.err.message;
    EXPECT_GT(started.value, 0);
    const std::string received = receivedByDetachedChild(install, started.value);
#ifdef _WIN32
    const std::string leader = "no";
#else
    const std::string leader = "yes";  // setsid: no terminal, no process group of ours
#endif
    EXPECT_EQ(received, "pid=" + std::to_string(started.value) + " session-leader=" + leader + "\n" +
                            echoed(applyArguments(request)));
    std::filesystem::remove(install.at("received_arguments.txt"));
  }
}

#ifdef _WIN32
// The launcher's job (a game platform or a terminal may run it in one) must not take the
// updater down when the launcher ends: the updater leaves the job where the job allows
// that, and starts inside it where it does not.
TEST(UpdaterStart, ADetachedRunLeavesTheLaunchersJobWhereTheJobAllowsIt) {
  scratchDir root;
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  // This test process joins the job for good; without a kill-on-close limit that is harmless.
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess())) << GetLastError();
  auto allowBreakaway = [&](bool allowed) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = allowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0;
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  };
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "breakaway allowed" : "breakaway forbidden");
    allowBreakaway(allowed);
    auto started = platform::startDetached(testChild(), {"--linger", root.at("")}, "");
    ASSERT_TRUE(started) << started.err.message;
    const HANDLE child = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     static_cast<DWORD>(started.value));
    ASSERT_NE(child, nullptr);
    BOOL inJob = TRUE;
    EXPECT_TRUE(IsProcessInJob(child, job, &inJob)) << GetLastError();
    EXPECT_EQ(inJob != FALSE, !allowed);
    TerminateProcess(child, 1);
    WaitForSingleObject(child, INFINITE);
    CloseHandle(child);
  }
  CloseHandle(job);
}
#endif

TEST(UpdaterStart, ARequestTheUpdaterWouldRefuseStartsNothing) {
  scratchDir install;
  const applyRequest good = {{"s", "m", "g"}, install.at(""), "r", "tok", {12}};
  struct row {
    const char* name;
    void (*spoil)(applyRequest&);
  };
  const row rows[] = {
      {"blank stage", [](applyRequest& r) { r.Update.Stage = " \t"; }},
      {"empty manifest", [](applyRequest& r) { r.Update.Manifest.clear(); }},
      {"blank signature", [](applyRequest& r) { r.Update.Sig = "\xC2\xA0"; }},  // no-break space
      {"blank install dir", [](applyRequest& r) { r.InstallDir = "  "; }},
      {"no restart", [](applyRequest& r) { r.Restart.clear(); }},
      {"no token", [](applyRequest& r) { r.HealthToken.clear(); }},
      {"token with a separator", [](applyRequest& r) { r.HealthToken = "a/b"; }},
      {"token ending in a blank", [](applyRequest& r) { r.HealthToken = "tok "; }},
      {"pid 0", [](applyRequest& r) { r.WaitPIDs.push_back(0); }},
      {"negative pid", [](applyRequest& r) { r.WaitPIDs.push_back(-5); }},
  };
  for (const auto& r : rows) {
    applyRequest request = good;
    r.spoil(request);
    auto started = startUpdate(testChild(), request);
    EXPECT_FALSE(started) << r.name;
    EXPECT_FALSE(started.err.message.empty()) << r.name;
  }
  // Nothing was started: the child would have written its report into the install.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(exists(install.at("received_arguments.txt")));
}

TEST(UpdaterStart, AStartThatFailsIsAnError) {
  scratchDir root;
  const applyRequest request = {{"s", "m", "g"}, root.at(""), "r", "tok", {}};
  auto started = startUpdate(root.at("no such updater"), request);
  EXPECT_FALSE(started);
  EXPECT_NE(started.err.message.find("no such updater"), std::string::npos) << started.err.message;
  auto verified = verifyStagedUpdate(root.at("no such updater"), request.Update, root.at(""), 60 * kSecond);
  EXPECT_FALSE(verified);
}

TEST(RunToEnd, ReportsStatusAndOutputWhateverTheChildWrites) {
  struct row {
    std::vector<std::string> words;
    int status;
    std::size_t outputSize;
  };
  const row rows[] = {
      {{"--exit", "0"}, 0, 0},
      {{"--exit", "37"}, 37, 0},
      {{"--exit", "11"}, 11, 0},
      {{"--flood", "100"}, 0, 100},
      // Far more than a pipe holds: the child must not block on a full pipe, and what is
      // kept stops at the limit.
      {{"--flood", "4194304"}, 0, platform::kCapturedOutputLimit},
  };
  for (const auto& r : rows) {
    auto finished = platform::runToEnd(testChild(), r.words, "", 60 * kSecond);
    ASSERT_TRUE(finished) << r.words[0] << " " << r.words[1] << ": " << finished.err.message;
    EXPECT_EQ(finished.value.exitStatus, r.status) << r.words[1];
    EXPECT_EQ(finished.value.standardOutput, std::string(r.outputSize, 'x')) << r.words[1];
  }
}

TEST(RunToEnd, AChildThatOutstaysTheLimitIsEndedAndReported) {
  scratchDir root;
  auto finished = platform::runToEnd(testChild(), {"--linger", root.at("")}, "", kSecond / 2);
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.err.message.find("did not end within 500 ms"), std::string::npos) << finished.err.message;
  // Whether or not it got as far as saying who it is, nothing of it runs now.
  if (exists(root.at("linger.pid"))) {
    EXPECT_FALSE(processIsRunning(std::stoi(readFile(root.at("linger.pid")))));
  }
}

}  // namespace
}  // namespace launcher_client
