// The key holder's commands for a staged roll-out of the channel's current release, each
// of which signs the channel's pointer again (as refresh does, under the same key rules)
// and changes nothing else: rollout, halt, resume and advance.
#pragma once

#include <string>
#include <vector>

namespace updater::signer {

// advance's exit statuses besides 0 (moved to the next stage), 1 and 2.
inline constexpr int kExitAdvanceHalted = 3;     // the failure share was too high: halted (or halted already)
inline constexpr int kExitAdvanceTooFew = 4;     // too few attempts to judge: left as it was
inline constexpr int kExitAdvanceLastStage = 5;  // the last stage is in force already: left as it was
// The least number of attempts advance judges by, unless --min-attempts says otherwise.
inline constexpr int kDefaultMinAttempts = 10;

int rolloutCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);
int haltCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);
int resumeCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);
int advanceCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err);

}  // namespace updater::signer
