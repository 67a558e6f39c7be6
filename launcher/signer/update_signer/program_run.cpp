// update_signer: makes signing keys, release manifests and their detached signatures,
// and checks a signature the way the updater does.
#include "update_signer/program_run.h"

#include "launcher_platform/console.h"
#include "update_signer/commands.h"

namespace updater::signer {

int runProgram(const std::vector<std::string>& arguments) {
  std::string out;
  std::string err;
  const int status = runSigner(arguments, out, err);
  if (!out.empty()) platform::writeStandardOutput(out);
  if (!err.empty()) platform::writeStandardError(err);
  return status;
}

}  // namespace updater::signer
