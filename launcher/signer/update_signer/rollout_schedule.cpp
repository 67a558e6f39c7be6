/*
 * Turns the words typed for a staged roll-out into checked numbers, and numbers back into text.
 * Stages take two steps: parseStages yields offsets in seconds, which need no clock, and
 * stagesFrom later fixes them to one moment as UTC text. Shares with decimals are held as whole
 * hundredths, so no floating point is involved. Refused input comes back as an error in the
 * result, with a message that quotes the offending part in most cases.
 */
#include "update_signer/rollout_schedule.h"

#include "launcher_platform/random.h"
#include "trust/crypto.h"
#include "update_signer/command_words.h"

namespace updater::signer {
namespace {

// A whole number of decimal digits that fits `most`, or -1.
std::int64_t wholeNumber(std::string_view text, std::int64_t most) {
  // At most 12 digits keeps the sum below far from overflowing 64 bits. "0" passes, but "05" is
  // refused, so each number has one spelling.
  if (text.empty() || text.size() > 12 || (text.size() > 1 && text[0] == '0')) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= most ? value : -1;
}

// "0", or a whole number followed by s, m, h or d (as --expires-in takes it, and 0 of
// any unit), in seconds; -1 otherwise.
std::int64_t delaySeconds(std::string_view text) {
  // Zero is settled here, so "0" and "0h" do not depend on how parseLifetimeSeconds treats a zero.
  if (text == "0" || (text.size() == 2 && text[0] == '0' && std::string_view("smhd").find(text[1]) != text.npos)) {
    return 0;
  }
  auto seconds = parseLifetimeSeconds(text);
  return seconds ? seconds.value : -1;
}

// `what` in quotes, then `why`: built by appending, which no compiler takes for an
// overlapping copy.
std::string quotedThen(std::string_view what, std::string_view why) {
  std::string text;
  text.reserve(what.size() + why.size() + 2);
  text.append(1, '"').append(what).append(1, '"').append(why);
  return text;
}

}  // namespace

result<std::vector<plannedStage>> parseStages(std::string_view text) {
  const auto refused = [&](const std::string& why) {
    std::string message =
        "--stages takes stages such as \"0h:1,24h:10,72h:50,168h:100\" (a time from now and a share, "
        "both rising): ";
    message.append(why);
    return result<std::vector<plannedStage>>{{}, fail(std::move(message))};
  };
  std::vector<plannedStage> stages;
  std::size_t start = 0;
  // Runs at least once: empty text, or the end of "0h:1,", gives an empty item, which is refused
  // for its missing colon. Success therefore means at least one stage.
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return refused(quotedThen(item, " has no \":\""));
    plannedStage stage;
    stage.AfterSeconds = delaySeconds(item.substr(0, colon));
    if (stage.AfterSeconds < 0) {
      return refused(quotedThen(item.substr(0, colon),
                                " is not a time from now (a whole number followed by s, m, h or d, at most 3650d)"));
    }
    const std::int64_t percent = wholeNumber(item.substr(colon + 1), 100);
    if (percent < 0) return refused(quotedThen(item.substr(colon + 1), " is not a share from 0 to 100"));
    stage.Percent = static_cast<std::int32_t>(percent);
    // Compared in seconds, so "24h:10,1d:20" is refused: both are 86400.
    if (!stages.empty() &&
        (stage.AfterSeconds <= stages.back().AfterSeconds || stage.Percent <= stages.back().Percent)) {
      return refused(quotedThen(item, " does not come after the stage before it in both time and share"));
    }
    stages.push_back(stage);
    // Checked after the push, so a list of exactly kMostRolloutStages still passes.
    if (stages.size() > kMostRolloutStages) return refused("more than 32 stages");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {std::move(stages), ok()};
}

std::vector<rolloutStage> stagesFrom(const std::vector<plannedStage>& planned, platform::wallTime now) {
  // The fraction of a second is dropped once, before any offset is added.
  now.nanoseconds = 0;
  std::vector<rolloutStage> stages;
  for (const plannedStage& p : planned) {
    platform::wallTime at = now;
    at.unixSeconds += p.AfterSeconds;
    stages.push_back({formatUtcTime(at), p.Percent});
  }
  return stages;
}

result<std::int32_t> parsePercentHundredths(std::string_view text) {
  const auto refused = [&] {
    return result<std::int32_t>{
        0, fail("a share in per cent from 0 to 100 with up to two decimals, such as 5 or 2.5, not \"" +
                std::string(text) + "\"")};
  };
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Refuses "5." and "2.555"; ".5" fails below, because its whole part is empty.
  if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) return refused();
  const std::int64_t units = wholeNumber(whole, 100);
  if (units < 0) return refused();
  std::int64_t hundredths = units * 100;
  // The first decimal counts tens and the second ones: "2.5" gives 200 + 50 = 250, "0.25" gives 20
  // + 5 = 25.
  std::int64_t scale = 10;
  for (char c : fraction) {
    if (c < '0' || c > '9') return refused();
    hundredths += (c - '0') * scale;
    scale /= 10;
  }
  // "100.00" passes at 10000, while "100.01" reaches 10001.
  if (hundredths > 10000) return refused();
  return {static_cast<std::int32_t>(hundredths), ok()};
}

// Expects no negative value, since the remainder is turned into digits: 205 leaves 5 and gives
// "2.05 %", 250 leaves 50 and gives "2.5 %".
std::string percentText(std::int64_t hundredths) {
  std::string text = std::to_string(hundredths / 100);
  const std::int64_t rest = hundredths % 100;
  if (rest != 0) {
    text += ".";
    text += static_cast<char>('0' + rest / 10);
    if (rest % 10 != 0) text += static_cast<char>('0' + rest % 10);
  }
  return text + " %";
}

result<std::string> newSalt() {
  // Each byte becomes two digits, hence half the count.
  auto bytes = platform::randomBytes(kRolloutSaltDigits / 2);
  if (!bytes) return {{}, bytes.err};
  return {crypto::lowerHexDigits(bytes.value), ok()};
}

}  // namespace updater::signer
