// kit_consumer <install dir>: what a launcher reads at its start, through every public
// header of the kit. Prints the last update, the installed sequence (its own being 3)
// and the last attempt.
#include <cstdio>
#include <string>

#include "launcher_client/error.h"
#include "launcher_client/exit_status.h"
#include "launcher_client/handshake.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_attempt.h"
#include "launcher_client/last_update.h"
#include "launcher_client/recovery.h"
#include "launcher_client/rollback_copies.h"
#include "launcher_client/stage.h"
#include "launcher_client/this_process.h"
#include "launcher_client/updater_start.h"
#include "launcher_client/verification_report.h"

namespace lc = launcher_client;

// Exits with 2 for wrong usage, 1 when something cannot be read and 0 when every line was printed.
// Lines printed before a failure stay on standard output.
int main(int argc, char** argv) {
  lc::restrictDllSearchToSystemFolder();
  const auto arguments = lc::programArguments(argc, argv);
  // The program's own name is not among the arguments, so a size of 1 means exactly the install
  // folder.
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
  // Ends without a message, unlike the first read; only the exit code tells.
  if (!sequence) return 1;
  std::printf("installed sequence: %d\n", static_cast<int>(sequence.value));

  const auto attempt = lc::readLastAttempt(install);
  // A run that was cut off leaves a record without status or lines. Both are checked here because
  // the output below dereferences the optional and takes the last line, which is undefined when
  // they are empty.
  if (!attempt || !attempt.value.Status || attempt.value.Lines.empty()) return 1;
  std::printf("last attempt: status %d (%s): %s\n", *attempt.value.Status,
              lc::exit_status::meaning(*attempt.value.Status), attempt.value.Lines.back().c_str());
  // Purely informative: a pending recovery does not change the exit code.
  std::printf("update pending recovery: %s\n", lc::interruptedUpdatePending(install) ? "yes" : "no");
  return 0;
}
