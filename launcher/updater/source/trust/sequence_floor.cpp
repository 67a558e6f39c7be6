#include "trust/sequence_floor.h"

#include <algorithm>

#include "install/install_trust.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "trust/json_reader.h"

namespace updater {
namespace {

// The record is a few hundred bytes: one near this size is not a record.
constexpr std::size_t kRecordSizeLimit = 1024 * 1024;

// The record's sequence, or why there is none; a missing record is an error with
// `notFound` set.
result<std::int32_t> recordedSequence(const std::string& path) {
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit + 1);
  if (!bytes) return {0, bytes.err};
  if (bytes.value.size() > kRecordSizeLimit) return {0, fail("state file " + path + ": over the 1 MiB limit")};
  std::int32_t sequence = 0;
  if (auto e = json::readDocument(bytes.value, {{"sequence", json::kind::int32, &sequence}})) {
    return {0, fail("state file " + path + ": " + e.message)};
  }
  if (sequence <= 0) return {0, fail("state file " + path + ": no positive sequence")};
  return {sequence, ok()};
}

}  // namespace

installedSequence readInstalledSequence(const installLayout& layout, std::int32_t minimum) {
  // A record that another account could have written says nothing.
  if (auto e = checkInstallFile(layout, layout.LastUpdate)) return {minimum, e};
  const auto recorded = recordedSequence(layout.LastUpdate);
  if (!recorded) return {minimum, recorded.err.notFound ? ok() : recorded.err};
  return {std::max(recorded.value, minimum), ok()};
}

error checkSequenceFloor(const manifest& m, std::int32_t installed) {
  if (m.Sequence >= installed) return ok();
  return fail("sequence " + std::to_string(m.Sequence) + " is below the installed sequence " + std::to_string(installed));
}

}  // namespace updater
