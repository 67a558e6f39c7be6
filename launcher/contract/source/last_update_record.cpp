/*
 * Keeps the record of the last completed update as JSON and answers which sequence is installed.
 * writeState and readState handle the whole record, and encodeState and stateFields must use the
 * same keys. readInstalledSequence needs far less: after an ownership check it takes a single
 * number through recordedSequence and applies a lower bound to it.
 */
#include "launcher_contract/last_update_record.h"

#include <algorithm>

#include "launcher_contract/install_trust.h"
#include "launcher_contract/json_text.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/json_reader.h"
#include "launcher_contract/size_limits.h"

namespace updater {
namespace {

// The pointer must be a rollbackItem; the fields lead into it, so it has to stay in place while
// its object is read.
std::vector<json::field> itemFields(void* record) {
  auto& item = *static_cast<rollbackItem*>(record);
  return {
      {"target", json::kind::text, &item.Target},
      {"existed", json::kind::flag, &item.Existed},
  };
}

std::vector<json::field> stateFields(updateState& state) {
  return {
      {"updated_at", json::kind::text, &state.UpdatedAt},       {"release", json::kind::text, &state.Release},
      {"sequence", json::kind::int32, &state.Sequence},         {"rollback_dir", json::kind::text, &state.RollbackDir},
      json::objectArrayField("items", state.Items, itemFields),
  };
}

// The record's sequence, or why there is none; a missing record is an error with
// `notFound` set.
result<std::int32_t> recordedSequence(const std::string& path) {
  // The extra byte separates a file of exactly the limit, which is accepted, from a larger one,
  // which is refused below.
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit.Bytes + 1);
  if (!bytes) return {0, bytes.err};
  if (bytes.value.size() > kRecordSizeLimit.Bytes) return {0, fail("state file " + path + ": over the 1 MiB limit")};
  std::int32_t sequence = 0;
  // Other keys are skipped without a type check, so the sequence can be read even where readState
  // would refuse the record.
  if (auto e = json::readDocument(bytes.value, {{"sequence", json::kind::int32, &sequence}})) {
    return {0, fail("state file " + path + ": " + e.message)};
  }
  // An absent or null key leaves the initial 0, so it is refused together with zero and negative
  // numbers.
  if (sequence <= 0) return {0, fail("state file " + path + ": no positive sequence")};
  return {sequence, ok()};
}

}  // namespace

std::string encodeState(const updateState& state) {
  std::string out = "{\n";
  out += "  \"updated_at\": " + jsonString(state.UpdatedAt) + ",\n";
  out += "  \"release\": " + jsonString(state.Release) + ",\n";
  out += "  \"sequence\": " + std::to_string(state.Sequence) + ",\n";
  out += "  \"rollback_dir\": " + jsonString(state.RollbackDir) + ",\n";
  if (state.Items.empty()) {
    out += "  \"items\": []\n";
  } else {
    out += "  \"items\": [\n";
    for (std::size_t i = 0; i < state.Items.size(); ++i) {
      const auto& item = state.Items[i];
      out += "    {\n";
      out += "      \"target\": " + jsonString(item.Target) + ",\n";
      out += std::string("      \"existed\": ") + (item.Existed ? "true" : "false") + "\n";
      // Closes each item with a comma except the last, as JSON requires.
      out += i + 1 < state.Items.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

error writeState(const std::string& path, const updateState& state) {
  const std::string content = encodeState(state);
  // Joining ".." to the path names the folder that holds the record. It is created first so that
  // there is a place to write the file.
  if (auto e = platform::makeDirectories(platform::joinPath({path, ".."}), 0755)) return e;
  return replaceThroughTemporary(
      path, 0644, [&](platform::fileHandle temporary) { return platform::writeAll(temporary, content); });
}

result<updateState> readState(const std::string& path) {
  // Ours is a few hundred bytes: anything near the limit is not one of ours.
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit.Bytes);
  if (!bytes) return {{}, bytes.err};
  updateState state;
  if (auto e = json::readDocument(bytes.value, stateFields(state)))
    return {{}, fail("state file " + path + ": " + e.message)};
  // Absent keys count as empty here. Items is not tested: a record without any is still valid.
  if (state.Release.empty() || state.Sequence <= 0 || state.RollbackDir.empty()) {
    return {{}, fail("state file " + path + ": not an update record")};
  }
  return {std::move(state), ok()};
}

// The sequence is at least minimum in each outcome. With minimum 5, a recorded 8 gives 8 and a
// recorded 3 gives 5; a missing record gives 5 without an error, and an unreadable one gives 5
// with the error, so the caller has to look at both.
installedSequence readInstalledSequence(const installLayout& layout, std::int32_t minimum) {
  // A record that another account could have written says nothing.
  if (auto e = checkInstallFile(layout, layout.LastUpdate)) return {minimum, e};
  const auto recorded = recordedSequence(layout.LastUpdate);
  if (!recorded) return {minimum, recorded.err.notFound ? ok() : recorded.err};
  return {std::max(recorded.value, minimum), ok()};
}

}  // namespace updater
