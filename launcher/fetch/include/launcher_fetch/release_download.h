// Downloading an offered release into a stage folder, in exactly the layout the updater
// takes: "<stage>/files/<name>", "<stage>/manifest.json" and "<stage>/manifest.sig".
// Portable C++17.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher_client/error.h"
#include "launcher_fetch/transport_options.h"
#include "launcher_fetch/update_check.h"

namespace launcher_fetch {

// Called as bytes arrive: the bytes of the release's files held so far (complete files
// and kept partial ones included) and their total. It may go down when a file has to be
// fetched again from its start. Called on the downloading thread, when 100 ms have passed
// since the last call or the count has reached another whole per cent, and once with the
// whole (bytesDone == bytesTotal) when the download has succeeded, and only then.
using progressCallback = std::function<void(std::int64_t bytesDone, std::int64_t bytesTotal)>;

struct downloadedRelease {
  std::string StageDir;
  std::string ManifestPath;   // <stage>/manifest.json
  std::string SignaturePath;  // <stage>/manifest.sig
  std::string Release;
  std::int32_t Sequence = 0;
  std::int64_t BytesReceived = 0;  // file bytes this call took from the network
  // Set, with the error, when another download for the same install was running: the
  // stage is that one's. Try again when it has ended.
  bool AnotherDownloadRunning = false;
};

// "<install>/updates/launcher_download.lock" (owner-only), held by a download for as
// long as it runs; the system lets it go when the holder ends, however it ends.
std::string downloadLockPath(const std::string& installDir);

// Fetches the manifest and its signature and checks them as the updater will (signature,
// manifest reading, contract), and against the offer (the manifest's SHA-256 and
// sequence). Then fetches each file into "files/<name>.partial", resuming what an earlier
// call left there with a range request, never taking more than the manifest's size, and
// renames it to "files/<name>" only when its size and SHA-256 match. A file that does not
// match is deleted and fetched once more from its start; a second mismatch is the error.
//
// One download per install at a time: the call holds the install's download lock for as
// long as it runs, and a second call (another start of the launcher, or another thread)
// returns at once with AnotherDownloadRunning set and the stage untouched.
//
// The stage is complete only when this returns without an error: "manifest.json" and
// "manifest.sig" appear in the stage last (until then they wait as "*.partial"). On an
// error, or when `cancel` (checked several times a second) becomes true, partial files
// are kept for the next call and nothing else of the stage is touched. Files of the stage
// that the release does not name are left alone; keep nothing else in the stage.
launcher_client::result<downloadedRelease> downloadRelease(const std::string& installDir, const offeredUpdate& update,
                                                           const std::string& stageDir,
                                                           const progressCallback& progress = {},
                                                           const std::atomic<bool>* cancel = nullptr,
                                                           const transportOptions& options = {});

}  // namespace launcher_fetch
