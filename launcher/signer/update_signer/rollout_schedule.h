// The key holder's words for a roll-out: the stages of --stages, the shares of
// --max-failures, and a new salt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"
#include "launcher_platform/clock.h"
#include "trust/release_pointer.h"

namespace updater::signer {

// A stage as --stages gives it: how long after now, and the share.
struct plannedStage {
  std::int64_t AfterSeconds = 0;
  std::int32_t Percent = 0;
};

// "0h:1,24h:10,72h:50,168h:100": stages separated by commas, each a time from now (a
// whole number followed by s, m, h or d; 0 alone for now) and a whole share from 0 to
// 100, both strictly rising from stage to stage; 1 to 32 stages, none later than 3650
// days from now.
result<std::vector<plannedStage>> parseStages(std::string_view text);

// The stages at their times from `now` (to the second).
std::vector<rolloutStage> stagesFrom(const std::vector<plannedStage>& planned, platform::wallTime now);

// A share in per cent with up to two decimals ("5", "2.5", "0.25"), from 0 to 100, in
// hundredths of a per cent.
result<std::int32_t> parsePercentHundredths(std::string_view text);

// "5 %", "2.5 %", "0.25 %" for hundredths of a per cent.
std::string percentText(std::int64_t hundredths);

// 8 bytes from the system's generator, as 16 lowercase hexadecimal digits.
result<std::string> newSalt();

}  // namespace updater::signer
