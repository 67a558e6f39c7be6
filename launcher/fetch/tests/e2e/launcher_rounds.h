// A launcher team's update loop, run for real: installs of the example launcher and the
// updater of a given key set, releases of those programs published with a given key and
// signer, and starts of the installed launcher followed to the end of whatever update
// they set off.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "e2e/fetch_fixture.h"
#include "support/child_process.h"

namespace launcher_fetch::testing {

// The release of a team's programs of `sequence`: the example launcher and the updater
// built with the key set `keySet` ("" this build's own, "two_keys" or "rotated"), each
// tagged with the sequence so that every release's files differ, and a core and an
// injector of their own.
fileSet programsRelease(int sequence, const std::string& keySet = "");

// An install holding `files`, recorded at `sequence` (as the launcher's first record of a
// fresh install would have it) when it is above 0.
void makeInstall(const std::string& installDir, const fileSet& files, int sequence);

// Release "<sequence>.0" of `files`: its manifest made for `keyFile` and signed with it
// (in `workDir`), and published into `site` under `channel` by the program `signer` (the
// update_signer of a build), with `options` before its arguments. The signer's run.
updater::testing::childOutcome publishWith(const std::string& signer, const std::string& keyFile,
                                           const std::string& workDir, const std::string& site,
                                           const std::string& channel, int sequence, const fileSet& files,
                                           const std::vector<std::string>& options = {});

struct launcherRound {
  updater::testing::childOutcome Start;  // the launcher's own run
  int UpdaterStatus = -1;                // the applying run's status; -1 when it started none
  std::string Log;                       // what this round added to the example launcher's log
};

// Starts the install's launcher with `arguments` and waits for it. When it started an
// applying run, calls `meanwhile` (with the round so far and the run's process
// identifier), then waits for that run, and, after status 0 or 11, for the launcher that
// the run started in the end (the new one, or the previous one again) to end too. Call
// adoptOrphans() once before the first round.
launcherRound runLauncherRound(const std::string& installDir, const std::vector<std::string>& arguments,
                               const std::function<void(const launcherRound&, int updaterPid)>& meanwhile = {});

// The installed sequence, as the record of the last update gives it (0 without one).
int recordedSequence(const std::string& installDir);

// True when the launcher said `line` (the whole line) in its output or its log.
bool said(const std::string& text, const std::string& line);
bool saidStarting(const std::string& text, const std::string& start);

}  // namespace launcher_fetch::testing
