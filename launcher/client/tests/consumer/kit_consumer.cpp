// kit_consumer <install dir>: what a launcher reads at its start, through every public
// header of the kit. Prints the last update, the installed sequence (its own being 3),
// the last attempt and, from the fetch library, the keys it trusts and its answers to a
// channel name and a download that it must refuse before it touches the network.
#include <cstdio>
#include <string>

#include "launcher_client/error.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/handshake.h"
#include "launcher_client/held_back.h"
#include "launcher_client/install_id.h"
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
#include "launcher_client/verification_report.h"
#ifndef KIT_CONSUMER_CLIENT_ONLY
#include "launcher_fetch/release_download.h"
#include "launcher_fetch/transport_options.h"
#include "launcher_fetch/trusted_keys.h"
#include "launcher_fetch/update_check.h"
#endif

namespace lc = launcher_client;

int main(int argc, char** argv) {
  lc::restrictDllSearchToSystemFolder();
  const auto arguments = lc::programArguments(argc, argv);
  if (!arguments || arguments.value.size() != 1) {
    std::fputs("usage: kit_consumer <install dir>\n", stderr);
    return 2;
  }
  const std::string& install = arguments.value[0];

  const auto record = lc::readLastUpdate(install);
  if (!record) {
    std::fprintf(stderr, "kit_consumer: %s\n", record.err.message.c_str());
    return 1;
  }
  std::printf("last update: release %s, sequence %d, %d files\n", record.value.Release.c_str(),
              static_cast<int>(record.value.Sequence), static_cast<int>(record.value.Items.size()));

  const auto sequence = lc::installedSequence(install, 3);
  if (!sequence) return 1;
  std::printf("installed sequence: %d\n", static_cast<int>(sequence.value));

  const auto attempt = lc::readLastAttempt(install);
  if (!attempt || !attempt.value.Status || attempt.value.Lines.empty()) return 1;
  std::printf("last attempt: status %d (%s): %s\n", *attempt.value.Status,
              lc::exit_status::meaning(*attempt.value.Status), attempt.value.Lines.back().c_str());
  std::printf("update pending recovery: %s\n", lc::interruptedUpdatePending(install) ? "yes" : "no");
  const auto state = lc::readInstallState(install, 3);
  if (!state) return 1;
  std::printf("install mixed: %s\n", state.value.Mixed ? "yes" : "no");
  // The attempt record tells of a release that failed here: it is held back from now on.
  const auto held = lc::heldBackReleases(install);
  if (!held || held.value.size() != 1) return 1;
  std::printf("sequence %d %s\n", static_cast<int>(held.value[0].Sequence), lc::heldBackText(held.value[0]).c_str());
  const auto running = lc::programsRunningFromInstall(install);
  if (!running) return 1;
  std::printf("programs running from the install: %d\n", static_cast<int>(running.value.size()));
#ifndef KIT_CONSUMER_CLIENT_ONLY
  std::string keys;
  for (const std::string& id : launcher_fetch::trustedKeyIds()) keys += (keys.empty() ? "" : " ") + id;
  std::printf("trusted keys: %s\n", keys.c_str());
  const auto check = launcher_fetch::checkForUpdate(install, "https://downloads.example.org/launcher", "../stable", 7);
  const bool refused = !check && check.value.Answer == launcher_fetch::checkAnswer::invalidRequest;
  std::printf("a channel that is no folder name: %s\n", refused ? "refused as an invalid request" : "not refused");
  // The download links the patch decoder and libzstd with it.
  const auto staged = launcher_fetch::downloadRelease("", check.value.Update, install + "/stage");
  std::printf("a download without an install folder: %s\n", staged ? "not refused" : staged.err.message.c_str());
#endif
  return 0;
}
