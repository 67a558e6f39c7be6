#include "freshness_record.h"

#include <set>

#include "launcher_contract/json_text.h"
#include "launcher_contract/file_placement.h"
#include "launcher_client/install_paths.h"
#include "launcher_fetch/freshness.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/json_reader.h"
#include "launcher_contract/size_limits.h"

namespace launcher_fetch {

std::string freshnessRecordPath(const std::string& installDir) {
  return launcher_client::joinPath({launcher_client::updatesDirectory(installDir), "launcher_feed_freshness.json"});
}

namespace detail {
namespace {

namespace platform = updater::platform;
using updater::fail;
using updater::ok;

using updater::kRecordSizeLimit;
// Owner-only: nothing of another account steers what this install believes.
constexpr unsigned kRecordMode = 0600;
// A check holds the lock for a read and a write; a few seconds is far more than that.
constexpr int kLockAttempts = 100;
constexpr std::int64_t kLockPause = 50'000'000;

std::vector<updater::json::field> channelFields(void* record) {
  auto& channel = *static_cast<channelFreshness*>(record);
  return {
      {"channel", updater::json::kind::text, &channel.Channel},
      {"sequence", updater::json::kind::int32, &channel.Sequence},
      {"issued_at", updater::json::kind::text, &channel.IssuedAt},
      {"entered_by_switch", updater::json::kind::flag, &channel.EnteredBySwitch},
  };
}

}  // namespace

const channelFreshness* freshnessRecord::find(std::string_view channel) const {
  for (const channelFreshness& entry : Channels) {
    if (entry.Channel == channel) return &entry;
  }
  return nullptr;
}

channelFreshness& freshnessRecord::entry(std::string_view channel) {
  for (channelFreshness& entry : Channels) {
    if (entry.Channel == channel) return entry;
  }
  channelFreshness& made = Channels.emplace_back();
  made.Channel = std::string(channel);
  return made;
}

std::string encodeFreshnessRecord(const freshnessRecord& record) {
  std::string out = "{\n";
  out += "  \"freshness_version\": " + std::to_string(record.Version) + ",\n";
  if (record.Channels.empty()) {
    out += "  \"channels\": []\n";
  } else {
    out += "  \"channels\": [\n";
    for (std::size_t i = 0; i < record.Channels.size(); ++i) {
      const channelFreshness& channel = record.Channels[i];
      out += "    {\n";
      out += "      \"channel\": " + updater::jsonString(channel.Channel) + ",\n";
      out += "      \"sequence\": " + std::to_string(channel.Sequence) + ",\n";
      out += "      \"issued_at\": " + updater::jsonString(channel.IssuedAt) + ",\n";
      out += std::string("      \"entered_by_switch\": ") + (channel.EnteredBySwitch ? "true" : "false") + "\n";
      out += i + 1 < record.Channels.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

updater::result<freshnessRecord> readFreshnessRecord(const std::string& path) {
  freshnessRecord record;
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit.Bytes + 1);
  if (!bytes) {
    if (bytes.err.notFound) return {std::move(record), ok()};
    return {{}, bytes.err};
  }
  const auto damaged = [&](const std::string& why) {
    return updater::result<freshnessRecord>{{},
                                            fail("the record of accepted pointers " + path + " is damaged: " + why)};
  };
  if (bytes.value.size() > kRecordSizeLimit.Bytes) return damaged("over the 1 MiB limit");
  record.Version = 0;
  if (auto e = updater::json::readDocument(
          bytes.value, {{"freshness_version", updater::json::kind::int32, &record.Version},
                        updater::json::objectArrayField("channels", record.Channels, channelFields)})) {
    return damaged(e.message);
  }
  if (record.Version != kFreshnessRecordVersion) {
    return damaged("freshness_version " + std::to_string(record.Version) + " is not " +
                   std::to_string(kFreshnessRecordVersion));
  }
  std::set<std::string> seen;
  for (const channelFreshness& channel : record.Channels) {
    if (channel.Channel.empty() || !seen.insert(channel.Channel).second) {
      return damaged("a channel without a name, or named twice: \"" + channel.Channel + "\"");
    }
  }
  return {std::move(record), ok()};
}

updater::error writeFreshnessRecord(const std::string& path, const freshnessRecord& record) {
  const std::string content = encodeFreshnessRecord(record);
  if (auto e = platform::makeDirectories(platform::joinPath({path, ".."}), 0755)) return e;
  return updater::replaceThroughTemporary(path, kRecordMode,
                                          [&](platform::fileHandle file) { return platform::writeAll(file, content); });
}

freshnessRecordLock::freshnessRecordLock(const std::string& installDir) {
  const std::string updates = launcher_client::updatesDirectory(installDir);
  if ((failure_ = platform::makeDirectories(updates, 0755))) return;
  const std::string path = platform::joinPath({updates, "launcher_feed_freshness.lock"});
  for (int attempt = 0;; ++attempt) {
    platform::fileLock lock = platform::lockFile(path);
    if (lock.err) {
      failure_ = lock.err;
      return;
    }
    if (!lock.heldElsewhere) {
      handle_ = lock.handle;
      return;
    }
    if (attempt + 1 == kLockAttempts) {
      failure_ = fail("another check of " + installDir + " holds " + path + " and did not let it go");
      return;
    }
    platform::sleepNanoseconds(kLockPause);
  }
}

freshnessRecordLock::~freshnessRecordLock() {
  if (handle_.native != -1) (void)platform::closeFile(handle_);
}

}  // namespace detail
}  // namespace launcher_fetch
