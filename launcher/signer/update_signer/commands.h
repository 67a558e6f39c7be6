// The signer's command line: keygen, sign, verify, manifest, publish, refresh, and the
// roll-out's rollout, halt, resume, revert and advance.
#pragma once

#include <string>
#include <vector>

namespace updater::signer {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs one command. `arguments` are the words after the program name. What the command
// prints goes to `out` (standard output) and `err` (standard error); the caller writes
// them. Returns the exit status.
int runSigner(const std::vector<std::string>& arguments, std::string& out, std::string& err);

}  // namespace updater::signer
