// The most each file that the updater or a launcher reads may hold: one place, so that
// both sides refuse the same files. Each leaves ample room for ours and keeps a hostile
// file from exhausting a 32-bit process.
#pragma once

#include <cstddef>
#include <string_view>

namespace updater {

// A limit, and how messages name that amount.
struct sizeLimit {
  std::size_t Bytes;
  std::string_view Name;
};

// A manifest lists four files; a signature document holds one 88-character value.
inline constexpr sizeLimit kManifestSizeLimit{1024 * 1024, "1 MiB"};
inline constexpr sizeLimit kSignatureSizeLimit{64 * 1024, "64 KiB"};
// A pointer is a few hundred bytes.
inline constexpr sizeLimit kPointerSizeLimit{64 * 1024, "64 KiB"};
// A patch list holds at most a few entries for each file and earlier release.
inline constexpr sizeLimit kPatchListSizeLimit{256 * 1024, "256 KiB"};
// The records under "updates" (the journal, the last update, the fetch library's record
// of accepted pointers) are a few hundred bytes to a few kilobytes.
inline constexpr sizeLimit kRecordSizeLimit{1024 * 1024, "1 MiB"};
// The last attempt's record holds the run's log lines: a few hundred at most.
inline constexpr sizeLimit kAttemptRecordSizeLimit{4 * 1024 * 1024, "4 MiB"};
// The launcher's record of held-back releases: a handful of entries.
inline constexpr sizeLimit kHeldBackRecordSizeLimit{256 * 1024, "256 KiB"};

}  // namespace updater
