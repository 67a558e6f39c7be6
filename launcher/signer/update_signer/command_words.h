// The signer's command-line plumbing shared by its commands: reading a command's options
// and positional arguments, and the two ways a command gives up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"

namespace updater::signer {

using words = std::vector<std::string>;

// A command line not accepted: "update_signer: <reason>" when there is a reason, then
// `synopsis` and where to read more. Returns the exit status for it.
int commandLineRefused(std::string& err, const std::string& reason, std::string_view synopsis);

// A command refused or failed: "update_signer: <message>". Returns the exit status for it.
int failed(std::string& err, const std::string& message);

// The key options a command knows.
enum class keyOptions {
  none,
  one,       // --key-file or --key-id, at most one of them
  repeated,  // --key-file, any number of times
};

// The options a command knows besides its positional arguments.
struct optionsTaken {
  bool Force = false;  // --force
  keyOptions Key = keyOptions::none;
  bool Lifetime = false;     // --expires-in <time>
  bool Bridge = false;       // --bridge
  bool PatchesFrom = false;  // --patches-from <count>
  // The roll-out's commands: --stages, --required-below, --to, --outcomes, --max-failures
  // and --min-attempts take a value each, read as given (the command reads it further).
  bool Rollout = false;
  bool Revert = false;   // --to
  bool Advance = false;  // --outcomes, --max-failures, --min-attempts
  // Options may also follow the positional arguments (until "--").
  bool Anywhere = false;
};

inline constexpr std::int64_t kDefaultLifetime = 14 * 86400;
// The longest --expires-in, and the life of a bridging release's pointer.
inline constexpr std::int64_t kLongestLifetime = 3650 * 86400;
inline constexpr int kDefaultPatchesFrom = 3;
inline constexpr int kMostPatchesFrom = 32;

// The words of one command: options first, then the positional arguments; "--" ends the
// options.
struct commandWords {
  bool Force = false;
  std::string KeyFile;
  std::string KeyId;
  words KeyFiles;  // every --key-file, where it may be repeated
  std::int64_t Lifetime = kDefaultLifetime;
  bool Bridge = false;
  int PatchesFrom = kDefaultPatchesFrom;
  // The values of the roll-out's options, as given; none when not given.
  std::optional<std::string> Stages, RequiredBelow, To, Outcomes, MaxFailures, MinAttempts;
  words Positional;
};

// The result's error is a usage message.
result<commandWords> readWords(const words& args, optionsTaken taken);

// "--patches-from" values: a whole number from 0 to kMostPatchesFrom.
result<int> parsePatchesFrom(std::string_view text);

// "--expires-in" values: a whole number of seconds, minutes, hours or days ("90m", "14d").
result<std::int64_t> parseLifetimeSeconds(std::string_view text);

}  // namespace updater::signer
