#include "launcher_client/last_attempt.h"

#include "launcher_client/install_paths.h"
#include "platform/files.h"
#include "trust/json_reader.h"

#include "public_error.h"

namespace launcher_client {
namespace {

namespace json = updater::json;

// The updater's record is a few kilobytes at most: anything near this is not one.
constexpr std::size_t kRecordSizeLimit = 1024 * 1024;

// The record as the document holds it.
struct attemptDocument {
  std::int32_t AttemptVersion = 0;
  std::string Mode;
  std::string StartedAt;
  std::string EndedAt;
  std::int32_t Status = 0;
  std::string Release;
  std::int32_t Sequence = 0;
  bool Restored = false;
  bool RecoveredInterrupted = false;
  std::int64_t LauncherExitCode = 0;
  std::vector<std::string> Lines;
};

// One key, in the order the updater writes them: whether it may be null, and whether the
// document gave it a value (the reader clears the mark when it reads one; a key that is
// absent leaves it set, as null does).
struct member {
  json::field Field;
  bool Nullable;
  bool Missing = true;
};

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
      {{"lines", kind::textArray, &d.Lines}, false},
  };
}

template <class T>
std::optional<T> unlessMissing(bool missing, T value) {
  if (missing) return std::nullopt;
  return value;
}

// The document's values, or why they are not a record of an attempt.
result<lastAttempt> recordOf(const std::string& document) {
  attemptDocument d;
  std::vector<member> members = membersOf(d);
  std::vector<json::field> fields;
  for (auto& m : members) {
    m.Field.isNull = &m.Missing;
    fields.push_back(m.Field);
  }
  if (auto e = json::readDocument(document, fields)) return {{}, publicError(e)};
  for (const auto& m : members) {
    if (m.Missing && !m.Nullable) return {{}, fail("no value for \"" + std::string(m.Field.key) + "\"")};
  }
  // A record of another version may mean anything by these keys.
  if (d.AttemptVersion != 1) return {{}, fail("unknown attempt_version " + std::to_string(d.AttemptVersion))};

  lastAttempt record;
  if (d.Mode == "apply") {
    record.Mode = attemptMode::apply;
  } else if (d.Mode == "recover") {
    record.Mode = attemptMode::recover;
  } else {
    return {{}, fail("unknown mode \"" + d.Mode + "\"")};
  }
  if (d.StartedAt.empty()) return {{}, fail("\"started_at\" is empty")};
  if (d.Sequence < 0) return {{}, fail("negative sequence " + std::to_string(d.Sequence))};
  const auto missing = [&](std::string_view key) {
    for (const auto& m : members) {
      if (m.Field.key == key) return m.Missing;
    }
    return true;
  };
  record.StartedAt = std::move(d.StartedAt);
  record.EndedAt = unlessMissing(missing("ended_at"), std::move(d.EndedAt));
  record.Status = unlessMissing<int>(missing("status"), d.Status);
  record.Release = std::move(d.Release);
  record.Sequence = d.Sequence;
  record.Restored = unlessMissing(missing("restored"), d.Restored);
  record.RecoveredInterrupted = d.RecoveredInterrupted;
  record.LauncherExitCode = unlessMissing(missing("launcher_exit_code"), d.LauncherExitCode);
  record.Lines = std::move(d.Lines);
  return {std::move(record), ok()};
}

}  // namespace

result<lastAttempt> readLastAttempt(const std::string& installDir) {
  const std::string path = lastAttemptPath(installDir);
  auto bytes = updater::platform::readFileUpTo(path, kRecordSizeLimit);
  if (!bytes) return {{}, publicError(bytes.err)};
  if (bytes.value.size() >= kRecordSizeLimit) return {{}, fail("attempt record " + path + ": larger than a record")};
  auto record = recordOf(bytes.value);
  if (!record) return {{}, fail("attempt record " + path + ": " + record.err.message)};
  return record;
}

}  // namespace launcher_client
