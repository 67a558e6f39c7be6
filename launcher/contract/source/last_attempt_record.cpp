/*
 * Converts the record of one update attempt to JSON and back, keeping "no value" distinct from a
 * value such as 0 or false. Reading goes through recordOf: the document is read into plain
 * members, each with a mark for whether a value arrived, the marks and values are checked, and the
 * nullable members become optionals. Writing does the reverse, with null for an empty optional.
 * encodeAttempt does not validate, so the version and mode it is given must be ones recordOf
 * accepts.
 */
#include "launcher_contract/last_attempt_record.h"

#include "launcher_contract/json_text.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_contract/json_reader.h"
#include "launcher_contract/size_limits.h"

namespace updater {
namespace {

// An empty optional becomes the bare word null, without quotes, so it cannot be mistaken for a
// text.
template <class T, class Text>
std::string orNull(const std::optional<T>& value, Text text) {
  return value ? text(*value) : std::string("null");
}
std::string number(std::int64_t value) { return std::to_string(value); }
std::string truth(bool value) { return value ? "true" : "false"; }
std::string quoted(const std::string& value) { return jsonString(value); }

// The record as the document holds it, before the nulls are sorted out.
struct attemptDocument {
  std::int32_t AttemptVersion = 0;
  std::string Mode, StartedAt, EndedAt, Release;
  std::int32_t Status = 0, Sequence = 0;
  bool Restored = false, RecoveredInterrupted = false;
  std::int64_t LauncherExitCode = 0;
  std::vector<std::string> Lines;
};

// One key in the order the record has them: whether it may be null, and whether it got
// a value (the reader clears the mark when it reads one; absent or null leaves it set).
struct member {
  json::field Field;
  bool Nullable;
  // Starts set because the reader does not touch the mark of a key that is absent.
  bool Missing = true;
};

// The fields point into d, so d must stay in place until reading is done. The flag after each
// field is Nullable, and the keys must match those encodeAttempt writes.
std::vector<member> membersOf(attemptDocument& d) {
  using json::kind;
  return {
      {{"attempt_version", kind::int32, &d.AttemptVersion}, false},
      {{"mode", kind::text, &d.Mode}, false},
      {{"started_at", kind::text, &d.StartedAt}, false},
      {{"ended_at", kind::text, &d.EndedAt}, true},
      {{"status", kind::int32, &d.Status}, true},
      {{"release", kind::text, &d.Release}, false},
      {{"sequence", kind::int32, &d.Sequence}, false},
      {{"restored", kind::flag, &d.Restored}, true},
      {{"recovered_interrupted", kind::flag, &d.RecoveredInterrupted}, false},
      {{"launcher_exit_code", kind::int64, &d.LauncherExitCode}, true},
      {json::textArrayField("lines", d.Lines), false},
  };
}

// Turns the mark into an optional: "status": 0 gives an optional holding 0, while a null or absent
// status gives an empty one, although d.Status is 0 in both cases.
template <class T>
std::optional<T> unlessMissing(bool missing, T value) {
  if (missing) return std::nullopt;
  return value;
}

result<attemptRecord> recordOf(std::string_view document) {
  attemptDocument d;
  std::vector<member> members = membersOf(d);
  std::vector<json::field> fields;
  for (auto& m : members) {
    // The mark has to be attached before the field is copied into the list. It points into
    // members, so that vector must not grow from here until the last use of the marks.
    m.Field.isNull = &m.Missing;
    fields.push_back(m.Field);
  }
  if (auto e = json::readDocument(document, fields)) return {{}, e};
  for (const auto& m : members) {
    // Null and absent count alike: both are refused unless the member is nullable. With a repeated
    // key the last occurrence decides, so a value followed by null is missing.
    if (m.Missing && !m.Nullable) return {{}, fail("no value for \"" + std::string(m.Field.key) + "\"")};
  }
  // A record of another version may mean anything by these keys.
  if (d.AttemptVersion != 1) return {{}, fail("unknown attempt_version " + std::to_string(d.AttemptVersion))};
  if (d.Mode != kAttemptModeApply && d.Mode != kAttemptModeRecover)
    return {{}, fail("unknown mode \"" + d.Mode + "\"")};
  if (d.StartedAt.empty()) return {{}, fail("\"started_at\" is empty")};
  // Zero is accepted; just negative numbers are refused.
  if (d.Sequence < 0) return {{}, fail("negative sequence " + std::to_string(d.Sequence))};
  // A key that is not in the list counts as missing, so a misspelt key in a call below would yield
  // an empty optional without any error.
  const auto missing = [&](std::string_view key) {
    for (const auto& m : members) {
      if (m.Field.key == key) return m.Missing;
    }
    return true;
  };
  // The record is filled after the checks have passed, so a refused document yields an empty
  // record beside the error.
  attemptRecord record;
  record.AttemptVersion = d.AttemptVersion;
  record.Mode = std::move(d.Mode);
  record.StartedAt = std::move(d.StartedAt);
  record.EndedAt = unlessMissing(missing("ended_at"), std::move(d.EndedAt));
  record.Status = unlessMissing(missing("status"), d.Status);
  record.Release = std::move(d.Release);
  record.Sequence = d.Sequence;
  record.Restored = unlessMissing(missing("restored"), d.Restored);
  record.RecoveredInterrupted = d.RecoveredInterrupted;
  record.LauncherExitCode = unlessMissing(missing("launcher_exit_code"), d.LauncherExitCode);
  record.Lines = std::move(d.Lines);
  return {std::move(record), ok()};
}

}  // namespace

// Optional members without a value are written as null, not left out, so the record has the same
// keys each time. recordOf would accept either form for them.
std::string encodeAttempt(const attemptRecord& record) {
  std::string out = "{\n";
  out += "  \"attempt_version\": " + number(record.AttemptVersion) + ",\n";
  out += "  \"mode\": " + jsonString(record.Mode) + ",\n";
  out += "  \"started_at\": " + jsonString(record.StartedAt) + ",\n";
  out += "  \"ended_at\": " + orNull(record.EndedAt, quoted) + ",\n";
  out += "  \"status\": " + orNull(record.Status, number) + ",\n";
  out += "  \"release\": " + jsonString(record.Release) + ",\n";
  out += "  \"sequence\": " + number(record.Sequence) + ",\n";
  out += "  \"restored\": " + orNull(record.Restored, truth) + ",\n";
  out += "  \"recovered_interrupted\": " + truth(record.RecoveredInterrupted) + ",\n";
  out += "  \"launcher_exit_code\": " + orNull(record.LauncherExitCode, number) + ",\n";
  if (record.Lines.empty()) {
    out += "  \"lines\": []\n";
  } else {
    out += "  \"lines\": [\n";
    for (std::size_t i = 0; i < record.Lines.size(); ++i) {
      // The comma follows each line except the last: with two lines, i = 0 gets one and i = 1 does
      // not.
      out += "    " + jsonString(record.Lines[i]) + (i + 1 < record.Lines.size() ? ",\n" : "\n");
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

error writeAttempt(const std::string& path, const attemptRecord& record) {
  // Encoding happens before the replacement starts; the callback just writes the finished text.
  const std::string content = encodeAttempt(record);
  return replaceThroughTemporary(
      path, 0644, [&](platform::fileHandle temporary) { return platform::writeAll(temporary, content); });
}

result<attemptRecord> decodeAttempt(std::string_view document) { return recordOf(document); }

result<attemptRecord> readAttempt(const std::string& path) {
  // Asking for one byte beyond the limit makes an oversized file show. If the limit were 100, a
  // file of 100 bytes would pass and a read of 101 would be refused below.
  auto bytes = platform::readFileUpTo(path, kAttemptRecordSizeLimit.Bytes + 1);
  // Passed on unchanged so that its notFound mark survives for the caller; errors from decoding
  // get the path added instead.
  if (!bytes) return {{}, bytes.err};
  if (bytes.value.size() > kAttemptRecordSizeLimit.Bytes)
    return {{}, fail("attempt record " + path + ": larger than a record")};
  auto record = recordOf(bytes.value);
  if (!record) return {{}, fail("attempt record " + path + ": " + record.err.message)};
  return record;
}

}  // namespace updater
