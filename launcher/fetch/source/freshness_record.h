// The install's record of the channel pointers it accepted
// ("updates/launcher_feed_freshness.json"): per channel, the highest sequence and issue
// time, and whether the install came to the channel through switchChannel. Only this
// library reads and writes it, under a lock of its own, so that two checks at once
// never lower it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"
#include "launcher_platform/files.h"

namespace launcher_fetch::detail {

inline constexpr std::int32_t kFreshnessRecordVersion = 1;

struct channelFreshness {
  std::string Channel;
  std::int32_t Sequence = 0;
  std::string IssuedAt;  // UTC, as in the pointer; empty before the first accepted pointer
  bool EnteredBySwitch = false;
};

struct freshnessRecord {
  std::int32_t Version = kFreshnessRecordVersion;
  std::vector<channelFreshness> Channels;

  const channelFreshness* find(std::string_view channel) const;
  // The channel's entry, made (empty) when there is none.
  channelFreshness& entry(std::string_view channel);
};

// The record's JSON text, and its reading: a missing file is an empty record; a file that
// is not a record of this version, or holds a channel twice, is an error naming it.
std::string encodeFreshnessRecord(const freshnessRecord& record);
updater::result<freshnessRecord> readFreshnessRecord(const std::string& path);
// Through "<path>.tmp" (owner-only, synced) and a rename.
updater::error writeFreshnessRecord(const std::string& path, const freshnessRecord& record);

// Holds "launcher_feed_freshness.lock" beside the record while it lives, waiting up to
// a few seconds for another check of the install to let it go.
class freshnessRecordLock {
 public:
  explicit freshnessRecordLock(const std::string& installDir);
  ~freshnessRecordLock();
  freshnessRecordLock(const freshnessRecordLock&) = delete;
  freshnessRecordLock& operator=(const freshnessRecordLock&) = delete;

  // Set when the lock was not had.
  const updater::error& failure() const { return failure_; }

 private:
  updater::platform::fileHandle handle_;
  updater::error failure_;
};

}  // namespace launcher_fetch::detail
