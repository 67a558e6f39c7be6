/*
 * Turns an attempt record into JSON text and back, and keeps it in a file. Writing encodes the
 * whole record in memory first, then hands the text to the replace-through-temporary helper.
 * Reading takes the file's bytes under a size limit, lets the JSON reader fill local variables and
 * the record through a table of fields, and then checks version and mode before giving the record
 * out. The encoder's member names and the reader's table must stay in step, since each spells the
 * names out for itself.
 */
#include "install/attempt_record.h"

#include "install/json_text.h"
#include "install/replace_through_temporary.h"
#include "platform/files.h"
#include "trust/json_reader.h"

namespace updater {
namespace {

// A record of a few hundred lines at most; anything near this is not one of ours.
constexpr std::size_t kRecordSizeLimit = 4 * 1024 * 1024;

// T is deduced from both arguments and must agree exactly, so the converters below take even an
// int32 or a bool by const reference; one taking its value directly would not match.
template <class T>
std::string orNull(const std::optional<T>& value, std::string (*text)(const T&)) {
  return value ? text(*value) : std::string("null");
}
std::string number(const std::int32_t& value) { return std::to_string(value); }
std::string truth(const bool& value) { return value ? "true" : "false"; }
std::string quoted(const std::string& value) { return jsonString(value); }

}  // namespace

// An optional without a value is still written, as null, so the text has the same members in the
// same order for every record.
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
      // The last line gets no comma, which JSON forbids there: of two lines, only the first ends
      // in one.
      out += "    " + jsonString(record.Lines[i]) + (i + 1 < record.Lines.size() ? ",\n" : "\n");
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

error writeAttempt(const std::string& path, const attemptRecord& record) {
  const std::string content = encodeAttempt(record);
  return replaceThroughTemporary(path, 0644,
                                 [&](platform::fileHandle temporary) { return platform::writeAll(temporary, content); });
}

result<attemptRecord> readAttempt(const std::string& path) {
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit);
  if (!bytes) return {{}, bytes.err};
  attemptRecord record;
  // Cleared so that the version test below can pass only on a 1 that came from the document.
  record.AttemptVersion = 0;
  std::string endedAt;
  std::int32_t status = 0;
  bool restored = false;
  std::int32_t exitCode = 0;
  // Each flag starts true, so a value counts as absent unless the reader clears its flag.
  bool endedNull = true, statusNull = true, restoredNull = true, exitCodeNull = true;
  const std::vector<json::field> fields = {
      {"attempt_version", json::kind::int32, &record.AttemptVersion},
      {"mode", json::kind::text, &record.Mode},
      {"started_at", json::kind::text, &record.StartedAt},
      {"ended_at", json::kind::text, &endedAt, nullptr, nullptr, nullptr, &endedNull},
      {"status", json::kind::int32, &status, nullptr, nullptr, nullptr, &statusNull},
      {"release", json::kind::text, &record.Release},
      {"sequence", json::kind::int32, &record.Sequence},
      {"restored", json::kind::flag, &restored, nullptr, nullptr, nullptr, &restoredNull},
      {"recovered_interrupted", json::kind::flag, &record.RecoveredInterrupted},
      {"launcher_exit_code", json::kind::int32, &exitCode, nullptr, nullptr, nullptr, &exitCodeNull},
      {"lines", json::kind::textArray, &record.Lines},
  };
  if (auto e = json::readDocument(bytes.value, fields)) return {{}, fail("attempt record " + path + ": " + e.message)};
  // Any other version, 2 as much as 0, is refused, as is a mode other than the two known ones.
  if (record.AttemptVersion != 1 || (record.Mode != kAttemptModeApply && record.Mode != kAttemptModeRecover)) {
    return {{}, fail("attempt record " + path + ": not an attempt record")};
  }
  // The flags keep null apart from a real zero or false: a status of 0 is stored as 0, a null one
  // leaves Status without a value.
  if (!endedNull) record.EndedAt = endedAt;
  if (!statusNull) record.Status = status;
  if (!restoredNull) record.Restored = restored;
  if (!exitCodeNull) record.LauncherExitCode = exitCode;
  return {std::move(record), ok()};
}

}  // namespace updater
