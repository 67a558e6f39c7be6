// Starting the updater: a -verify-only check that the launcher waits for, and the
// applying run that it starts and then leaves to itself. The options are quoted so that
// the updater's own splitting of its command line gives back exactly these words. Both
// runs get the launcher's working directory: give absolute paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher_client/error.h"
#include "launcher_client/stage.h"
#include "launcher_client/verification_report.h"

namespace launcher_client {

// How a -verify-only run ended. `Status` is the updater's exit status; with status 0,
// `ReportLine` is its report (without the line end) and `Release` what it says.
struct verification {
  int Status = -1;
  std::string ReportLine;
  verifiedRelease Release;
};

// Runs the updater with -verify-only and waits up to `timeoutNanoseconds` for it.
// `installDir` only places the updater's log (in "<installDir>/updates"); without it the
// log lands under the working directory. An error when the updater could not be started,
// did not end in time (it is then ended), or passed without a readable report. An updater
// that another account could have changed (the file, or the folder it lies in) is never
// run: "install not trusted: <path> <why>".
result<verification> verifyStagedUpdate(const std::string& updaterPath, const stagedUpdate& update,
                                        const std::string& installDir, std::int64_t timeoutNanoseconds);

// Everything an applying run needs.
struct applyRequest {
  stagedUpdate Update;
  std::string InstallDir;
  std::string Restart;      // the launcher to start after the update, normally <InstallDir>/qel_vyn_launcher.exe
  std::string HealthToken;  // a fresh token from makeHealthToken()
  std::vector<std::int32_t>
      WaitPIDs;  // processes that must end first: the launcher's own, and any other of the install
};

// Starts the applying run detached, so that it goes on when the launcher exits, and
// returns its process identifier once the run holds the install's lock (updateRunning is
// then true for every other start of the launcher), or has ended, or 60 s have passed: the
// run takes the lock after its checks of the stage, and a second start in between would
// otherwise take the install for free and start an update of its own. A request that the updater
// would refuse (a blank value, a token its rule refuses, a process identifier below 1)
// is an error here, before anything starts; so is an updater that another account could
// have changed, as for verifyStagedUpdate.
result<std::int32_t> startUpdate(const std::string& updaterPath, const applyRequest& request);

// The updater's arguments for the two runs, in the order they are passed.
std::vector<std::string> verifyArguments(const stagedUpdate& update, const std::string& installDir);
std::vector<std::string> applyArguments(const applyRequest& request);

}  // namespace launcher_client
