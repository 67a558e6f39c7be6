/*
 * Turns the bytes of a pointer document into a releasePointer, checks it, and builds the paths and
 * times that go with it. parsePointer gives the JSON reader tables of fields that write straight
 * into one pointerDocument, then copies the roll-out over and settles what an absent member means.
 * It judges little more than presence: ranges, order and form are left to validatePointer, which
 * relies on validateRollout and parseUtcTime. A caller therefore parses first and validates
 * second.
 */
#include "trust/release_pointer.h"

#include <vector>

#include "launcher_contract/health_token.h"
#include "launcher_platform/text.h"
#include "launcher_contract/time_stamps.h"
#include "launcher_contract/json_reader.h"

namespace updater {
namespace {

// The reader hands back an untyped address, so the cast holds only while this table is paired with
// an array of pointerBridge.
std::vector<json::field> bridgeFields(void* record) {
  auto& bridge = *static_cast<pointerBridge*>(record);
  return {
      {"sequence", json::kind::int32, &bridge.Sequence},
      {"key_id", json::kind::text, &bridge.KeyID},
  };
}

std::vector<json::field> stageFields(void* record) {
  auto& stage = *static_cast<rolloutStage*>(record);
  return {
      {"at", json::kind::text, &stage.At},
      {"percent", json::kind::int32, &stage.Percent},
  };
}

// The roll-out as the document holds it, with a mark for each member that must have a
// value (the reader clears it when it reads one; absent or null leaves it set).
struct rolloutDocument {
  pointerRollout Rollout;
  bool SaltMissing = true;
  bool StagesMissing = true;
  bool HaltedMissing = true;
};

// Each member carries a mark so that parsePointer can tell "halted": false from no "halted" at
// all.
std::vector<json::field> rolloutFields(void* record) {
  auto& d = *static_cast<rolloutDocument*>(record);
  json::field salt{"salt", json::kind::text, &d.Rollout.Salt};
  salt.isNull = &d.SaltMissing;
  json::field stages = json::objectArrayField("stages", d.Rollout.Stages, stageFields);
  stages.isNull = &d.StagesMissing;
  json::field halted{"halted", json::kind::flag, &d.Rollout.Halted};
  halted.isNull = &d.HaltedMissing;
  return {salt, stages, halted};
}

// The marks show what the values alone cannot: an absent roll-out against an empty one, and an
// absent required_below against a written 0.
struct pointerDocument {
  releasePointer Pointer;
  rolloutDocument Rollout;
  bool RolloutMissing = true;
  bool RequiredBelowMissing = true;
};

// The table holds addresses inside `d`, so `d` must stay in place until the reading ends. Nothing
// here notes the absence of the unmarked members; their defaults, 0 and empty text, are refused by
// validatePointer, while the list of bridges may stay empty.
std::vector<json::field> pointerFields(pointerDocument& d) {
  releasePointer& p = d.Pointer;
  json::field rollout{"rollout", json::kind::object, &d.Rollout};
  rollout.nested = rolloutFields;
  rollout.isNull = &d.RolloutMissing;
  json::field requiredBelow{"required_below", json::kind::int32, &p.RequiredBelow};
  requiredBelow.isNull = &d.RequiredBelowMissing;
  return {
      {"pointer_version", json::kind::int32, &p.PointerVersion},
      {"channel", json::kind::text, &p.Channel},
      {"sequence", json::kind::int32, &p.Sequence},
      {"release", json::kind::text, &p.Release},
      {"manifest", json::kind::text, &p.Manifest},
      {"manifest_sha256", json::kind::text, &p.ManifestSHA256},
      {"issued_at", json::kind::text, &p.IssuedAt},
      {"expires_at", json::kind::text, &p.ExpiresAt},
      json::objectArrayField("bridges", p.Bridges, bridgeFields),
      rollout,
      requiredBelow,
  };
}

bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Capitals are refused, so a digest has one accepted spelling.
bool isLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The manifest path: plain names joined by "/", the last one "manifest.json".
bool isManifestPath(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view element = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // In "12/manifest.json", "12" passes as a name, and the last element must then equal the
    // published name. An empty path or a doubled slash gives an empty element and ".." begins with
    // a dot, so this test refuses them.
    if (!isPlainChannelName(element)) return false;
    if (slash == std::string_view::npos) return element == kPublishedManifestFile;
    start = slash + 1;
  }
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the year before. That puts the leap day last, so one
  // formula gives the days before each month.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 2024-05-01 the era is 5, the year of the era 24 and the day of the year 61, so the day of
  // the era is 8760 + 6 - 0 + 61 = 8827 and the result 730485 + 8827 - 719468 = 19844.
  return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` indexes the table, so it must already be known to be 1 to 12.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The number of `width` decimal digits at `text[at]`, or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t width) {
  // The -1 lies below each lower bound that parseUtcTime tests, so a sign or letter in a number is
  // refused there without a check of its own.
  if (at + width > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

result<releasePointer> parsePointer(std::string_view bytes) {
  pointerDocument document;
  // On an error an empty pointer is returned, so a half-read record does not get out.
  if (auto e = json::readDocument(bytes, pointerFields(document))) return {{}, e};
  releasePointer& pointer = document.Pointer;
  // A null roll-out counts as none. Once there is one, its three members must be there too, or a
  // missing "halted" would pass as its default.
  if (!document.RolloutMissing) {
    const rolloutDocument& rollout = document.Rollout;
    if (rollout.SaltMissing) return {{}, fail("the rollout has no salt")};
    if (rollout.StagesMissing) return {{}, fail("the rollout has no stages")};
    if (rollout.HaltedMissing) return {{}, fail("the rollout does not say whether it is halted")};
    pointer.HasRollout = true;
    pointer.Rollout = rollout.Rollout;
  }
  // From here on 0 means "not given", which is why a written 0 is refused. The upper bound waits
  // for validatePointer.
  if (document.RequiredBelowMissing)
    pointer.RequiredBelow = 0;
  else if (pointer.RequiredBelow <= 0)
    return {{}, fail("required_below is not a positive sequence")};
  return {std::move(pointer), ok()};
}

bool isPlainChannelName(std::string_view name) {
  // The test for an empty name comes first because front() and back() are undefined on one.
  if (name.empty() || name.size() > 64 || !isAsciiLetterOrDigit(name.front()) || name.back() == '.') return false;
  for (char c : name) {
    if (!isAsciiLetterOrDigit(c) && c != '-' && c != '_' && c != '.') return false;
  }
  // The characters alone would let through a device name such as "CON"; the health token's rule
  // refuses it.
  return isValidHealthToken(name);
}

bool isPlainFileName(std::string_view name) { return isValidHealthToken(name); }

std::string publishedManifestPath(std::int32_t sequence) {
  return std::to_string(sequence) + "/" + std::string(kPublishedManifestFile);
}

std::string bridgePointerPath(std::int32_t sequence) { return "bridges/" + std::to_string(sequence) + ".json"; }
std::string bridgeSignaturePath(std::int32_t sequence) { return "bridges/" + std::to_string(sequence) + ".sig"; }

error validatePointer(const releasePointer& p) {
  if (p.PointerVersion != kPointerVersion && p.PointerVersion != kRolloutPointerVersion) {
    return fail("unsupported pointer_version=" + std::to_string(p.PointerVersion));
  }
  // A reader of version 1 skips members it does not know: what it must not miss comes
  // only with version 2, which such a reader refuses.
  if (p.PointerVersion == kRolloutPointerVersion && !p.HasRollout) {
    return fail("pointer_version=2 without a rollout");
  }
  if (p.PointerVersion == kPointerVersion && (p.HasRollout || p.RequiredBelow != 0)) {
    return fail("a rollout or required_below needs pointer_version=2");
  }
  if (!isPlainChannelName(p.Channel)) return fail("channel is not a plain folder name: \"" + p.Channel + "\"");
  if (p.Sequence <= 0) return fail("invalid sequence");
  if (trimSpace(p.Release).empty()) return fail("invalid release");
  if (!isManifestPath(p.Manifest))
    return fail("manifest is not a path of plain names ending in manifest.json: \"" + p.Manifest + "\"");
  if (!isLowerHex(p.ManifestSHA256, 64)) return fail("manifest_sha256 is not 64 lowercase hexadecimal digits");
  auto issued = parseUtcTime(p.IssuedAt);
  if (!issued) return fail("issued_at: " + issued.err.message);
  auto expires = parseUtcTime(p.ExpiresAt);
  if (!expires) return fail("expires_at: " + expires.err.message);
  // The parsed moments are compared, not the texts, because the optional fraction breaks text
  // order: "10.5Z" sorts before "10Z" though it is later.
  if (expires.value <= issued.value) return fail("expires_at is not after issued_at");
  // Starting from 0 makes 1 the lowest bridge, and the strict rise refuses duplicates. With a
  // pointer at 9, bridges 3, 7, 9 pass, while 3, 3 and 3, 12 fail.
  std::int32_t previous = 0;
  for (const pointerBridge& bridge : p.Bridges) {
    if (bridge.Sequence <= previous || bridge.Sequence > p.Sequence) {
      return fail("bridges are not by rising sequence from 1 to the pointer's: " + std::to_string(bridge.Sequence));
    }
    if (!isLowerHex(bridge.KeyID, 16)) return fail("a bridge's key_id is not 16 lowercase hexadecimal digits");
    previous = bridge.Sequence;
  }
  // The bound may equal the pointer's own sequence; decideRollout then treats each install below
  // this release as required, unless the roll-out is halted.
  if (p.RequiredBelow < 0 || p.RequiredBelow > p.Sequence) {
    return fail("required_below is not a sequence from 1 to the pointer's: " + std::to_string(p.RequiredBelow));
  }
  if (p.HasRollout) return validateRollout(p.Rollout);
  return ok();
}

error validateRollout(const pointerRollout& rollout) {
  if (!isLowerHex(rollout.Salt, kRolloutSaltDigits)) {
    return fail("the rollout's salt is not 16 lowercase hexadecimal digits: \"" + rollout.Salt + "\"");
  }
  if (rollout.Stages.empty() || rollout.Stages.size() > kMostRolloutStages) {
    return fail("the rollout has " + std::to_string(rollout.Stages.size()) + " stages, not 1 to " +
                std::to_string(kMostRolloutStages));
  }
  const rolloutStage* previous = nullptr;
  platform::wallTime previousAt;
  for (const rolloutStage& stage : rollout.Stages) {
    auto at = parseUtcTime(stage.At);
    if (!at) return fail("a rollout stage's at: " + at.err.message);
    if (stage.Percent < 0 || stage.Percent > 100) {
      return fail("a rollout stage's percent is not from 0 to 100: " + std::to_string(stage.Percent));
    }
    // Both must rise strictly: 10 % followed by 10 % fails, and 0 % can stand only in the first
    // stage. shareInForce stops at the first stage still to come, so a list out of order would
    // give it a wrong share.
    if (previous != nullptr && (at.value <= previousAt || stage.Percent <= previous->Percent)) {
      return fail("the rollout's stages do not rise in time and share: " + previous->At + " " +
                  std::to_string(previous->Percent) + " %, then " + stage.At + " " + std::to_string(stage.Percent) +
                  " %");
    }
    previous = &stage;
    previousAt = at.value;
  }
  return ok();
}

result<platform::wallTime> parseUtcTime(std::string_view text) {
  const auto refused = [&] {
    return result<platform::wallTime>{
        {}, fail("not a UTC time such as 2024-05-01T13:45:10Z: \"" + std::string(text) + "\"")};
  };
  // 2024-05-01T13:45:10[.fraction]Z
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z') {
    return refused();
  }
  const int year = digitsAt(text, 0, 4);
  const int month = digitsAt(text, 5, 2);
  const int day = digitsAt(text, 8, 2);
  const int hour = digitsAt(text, 11, 2);
  const int minute = digitsAt(text, 14, 2);
  const int second = digitsAt(text, 17, 2);
  // The month is tested before daysInMonth uses it. A second of 60 is refused, so a leap second
  // cannot be given.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return refused();
  }
  std::int32_t nanoseconds = 0;
  // The fraction is what lies between the seconds and the closing Z: nothing in "10Z", ".25" in
  // "10.25Z".
  const std::string_view fraction = text.substr(19, text.size() - 20);
  if (!fraction.empty()) {
    if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10) return refused();
    // Each digit weighs a tenth of the one before: ".25" gives 2 * 100000000 + 5 * 10000000 =
    // 250000000. The ninth digit has weight 1, so a tenth would have none.
    std::int32_t scale = 100'000'000;
    for (char c : fraction.substr(1)) {
      if (c < '0' || c > '9') return refused();
      nanoseconds += (c - '0') * scale;
      scale /= 10;
    }
  }
  platform::wallTime moment;
  // 2024-05-01T13:45:10Z gives 19844 * 86400 + 49510 = 1714571110.
  moment.unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + minute * 60 + second;
  moment.nanoseconds = nanoseconds;
  return {moment, ok()};
}

std::string formatUtcTime(platform::wallTime moment) { return formatUpdatedAt(platform::toUtc(moment)); }

bool pointerExpired(const releasePointer& pointer, platform::wallTime now) {
  auto expires = parseUtcTime(pointer.ExpiresAt);
  // An expiry that cannot be read counts as passed, so such a pointer is not believed without end.
  if (!expires) return true;
  return now >= expires.value;
}

}  // namespace updater
