// Downloading an offered release into a stage folder, in exactly the layout the updater
// takes: "<stage>/files/<name>", "<stage>/manifest.json" and "<stage>/manifest.sig".
// Portable C++17.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher_client/error.h"
#include "launcher_fetch/transport_options.h"
#include "launcher_fetch/update_check.h"

namespace launcher_fetch {

// Called as bytes arrive: the bytes of the release's files held so far (complete files
// and kept partial ones included) and their total, the sum of the files' sizes. A file
// made from a patch counts as held in the share of its patch that has arrived; a copy
// of an installed file as it is copied. It may go down when a file has to be fetched
// again from its start, or whole after a patch failed. Called on the downloading thread,
// when 100 ms have passed since the last call or the count has reached another whole per
// cent, and once with the whole (bytesDone == bytesTotal) when the download has
// succeeded, and only then.
using progressCallback = std::function<void(std::int64_t bytesDone, std::int64_t bytesTotal)>;

// How a file of the release came into the stage. For each file the cheapest route is
// taken: the installed copy, else a patch from the installed file, else the whole file.
enum class fileRoute {
  alreadyStaged,  // complete in the stage from an earlier call: nothing was done
  installedCopy,  // the installed file has the manifest's size and SHA-256: copied from the install
  patch,          // decoded from the installed file and a patch from release PatchFrom
  wholeFile,      // downloaded whole
};

struct fileOutcome {
  std::string File;  // its name under files/
  fileRoute Route = fileRoute::wholeFile;
  std::int32_t PatchFrom = 0;      // the release whose file the patch starts from: taken, or tried and failed
  std::int64_t BytesReceived = 0;  // what the file took from the network in this call, a failed patch included
  // Set when a patch (or a copy) failed and the file was fetched whole instead: why.
  std::string FallbackReason;
};

// Called on the downloading thread when a file's route is chosen, before it is taken,
// and again when a patch or a copy fails and the file is fetched whole, with the reason.
using fileCallback = std::function<void(const fileOutcome& file)>;

struct downloadedRelease {
  std::string StageDir;
  std::string ManifestPath;   // <stage>/manifest.json
  std::string SignaturePath;  // <stage>/manifest.sig
  std::string Release;
  std::int32_t Sequence = 0;
  std::int64_t BytesReceived = 0;  // file and patch bytes this call took from the network
  // Each enabled file of the manifest, in its order: the route it came by and its cost.
  std::vector<fileOutcome> Files;
  // Set when the release has a patch list but it was not used (it could not be fetched,
  // its signature does not verify, it is not this release's): why. Files then come whole
  // or from the install. Empty when the list was used or the release has none.
  std::string PatchListProblem;
  // Set, with the error, when another download for the same install was running: the
  // stage is that one's. Try again when it has ended.
  bool AnotherDownloadRunning = false;
  // Set, with the error, when the stage's disk has no room for the release: either found
  // before anything was fetched (`SpaceMissing` then says how many bytes must be freed),
  // or the disk filled up while the download wrote (what it had not finished is removed
  // again, so the room is given back; `SpaceMissing` is 0). Nothing falls back to another
  // route then: every route writes to the same disk.
  bool NotEnoughSpace = false;
  std::int64_t SpaceMissing = 0;
};

// "<install>/updates/launcher_download.lock" (owner-only), held by a download for as
// long as it runs; the system lets it go when the holder ends, however it ends.
std::string downloadLockPath(const std::string& installDir);

// Fetches the manifest and its signature and checks them as the updater will (signature,
// manifest reading, contract), and against the offer (the manifest's SHA-256 and
// sequence). Then stages each file by the cheapest route (fileRoute):
//  - an installed file ("<install>/<target>") with the manifest's size and SHA-256 is
//    copied into the stage, and the copy checked again;
//  - else, when the release's signed patch list ("patches.json" and "patches.sig" beside
//    the manifest, verified with the manifest's keys and tied to it; fetched when the
//    install holds any of the files) has a patch whose source is the installed file (its
//    size and SHA-256, hashed before anything is fetched for the file), whose bytes are
//    fewer than the file's and whose decoding fits in options.PatchMemoryLimit, the
//    smallest such patch is fetched like a file (below); its size and SHA-256 must be the
//    list's before a byte of it is decoded, the decoder reads the very bytes of the
//    installed file that were hashed, and the decoded result must have the manifest's
//    size and SHA-256 before it becomes the staged file;
//  - else the file is fetched whole.
// A copy or a patch that fails at any step is given up for the whole file, once, with the
// reason in `onFile` and in the result; a cancel is not a failure and ends the call.
// A file or patch is fetched into "files/<name>.partial" (a patch into
// "patches/<from>/<name>.zst.partial"), resuming what an earlier call left there with a
// range request, never taking more than the manifest's (or list's) size, and a file is
// renamed to "files/<name>" only when its size and SHA-256 match. A file that does not
// match is deleted and fetched once more from its start; a second mismatch is the error.
//
// One download per install at a time: the call holds the install's download lock for as
// long as it runs, and a second call (another start of the launcher, or another thread)
// returns at once with AnotherDownloadRunning set and the stage untouched.
//
// The stage is complete only when this returns without an error: "manifest.json" and
// "manifest.sig" appear in the stage last (until then they wait as "*.partial"), and
// the patches are gone from it. On an error, or when `cancel` (checked several times a
// second) becomes true, partial files are kept for the next call and nothing else of the
// stage is touched. Files of the stage that the release does not name are left alone;
// keep nothing else in the stage.
launcher_client::result<downloadedRelease> downloadRelease(const std::string& installDir, const offeredUpdate& update,
                                                           const std::string& stageDir,
                                                           const progressCallback& progress = {},
                                                           const std::atomic<bool>* cancel = nullptr,
                                                           const transportOptions& options = {},
                                                           const fileCallback& onFile = {});

}  // namespace launcher_fetch
