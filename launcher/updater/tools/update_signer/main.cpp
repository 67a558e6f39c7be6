// update_signer: makes signing keys, release manifests and their detached signatures,
// and checks a signature the way the updater does.

#include <string>
#include <vector>

#include "launcher_platform/console.h"
#include "update_signer/commands.h"

#ifdef _WIN32
#include "launcher_platform/dll_search_windows.h"
#include "launcher_platform/program_arguments_windows.h"
#endif

namespace {

int run(const std::vector<std::string>& arguments) {
  std::string out;
  std::string err;
  // The command only fills the two strings; they are printed once it has returned, output before
  // errors, so warnings can follow a success message.
  const int status = updater::signer::runSigner(arguments, out, err);
  if (!out.empty()) updater::platform::writeStandardOutput(out);
  if (!err.empty()) updater::platform::writeStandardError(err);
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int, wchar_t**) {
  // Must stay first, so that the restriction already holds for libraries loaded later.
  updater::platform::restrictDllSearchToSystemFolder();
  const auto given = updater::platform::readProgramArguments();
  // Zero means that no argument was invalid.
  if (given.FirstInvalid != 0) {
    updater::platform::writeStandardError("argument " + std::to_string(given.FirstInvalid) + " is not valid UTF-16\n");
    return 2;
  }
  return run(given.Words);
}
#else
// Skips the program name; with argc 0 the range is simply empty.
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }
#endif
