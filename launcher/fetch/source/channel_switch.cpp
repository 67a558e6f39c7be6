// Leaving a channel for another: the new channel's entry in the record is marked, so that
// its pointer is believed while it is still below the installed release.
#include "freshness_record.h"
#include "launcher_fetch/freshness.h"
#include "launcher_client_internal/public_error.h"
#include "trust/release_pointer.h"

namespace launcher_fetch {

launcher_client::error switchChannel(const std::string& installDir, const std::string& channel) {
  using namespace detail;
  if (installDir.empty()) return launcher_client::fail("no install folder given");
  if (!updater::isPlainChannelName(channel)) {
    return launcher_client::fail("the channel is not a plain folder name: \"" + channel + "\"");
  }
  const freshnessRecordLock held(installDir);
  if (held.failure()) return launcher_client::publicError(held.failure());
  const std::string path = freshnessRecordPath(installDir);
  auto record = readFreshnessRecord(path);
  if (!record) return launcher_client::publicError(record.err);
  channelFreshness& entry = record.value.entry(channel);
  if (entry.EnteredBySwitch) return launcher_client::ok();
  entry.EnteredBySwitch = true;
  return launcher_client::publicError(writeFreshnessRecord(path, record.value));
}

}  // namespace launcher_fetch
