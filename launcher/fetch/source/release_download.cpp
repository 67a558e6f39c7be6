#include "launcher_fetch/release_download.h"

#include "launcher_client/stage.h"

#include <chrono>
#include <set>
#include <vector>

#include "launcher_contract/install_layout.h"
#include "launcher_platform/text.h"
#include "file_route.h"
#include "http_get.h"
#include "launcher_contract/install_trust.h"
#include "launcher_contract/file_placement.h"
#include "launcher_client/install_paths.h"
#include "partial_file.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_client_internal/public_error.h"
#include "release_patch_list.h"
#include "staged_from_install.h"
#include "trust/crypto.h"
#include "trust/file_digest.h"
#include "trust/manifest.h"
#include "trust/release_pointer.h"
#include "trust/signature.h"
#include "url.h"

namespace launcher_fetch {
namespace {

using namespace detail;
namespace platform = updater::platform;
using updater::fail;
using updater::ok;

// A connection cut in the middle of a file is resumed where it broke, this many times
// for each file in one call.
constexpr int kMostResumes = 5;

// Marks unfinished downloads and also the manifest and signature that wait for their files.
constexpr std::string_view kPendingSuffix = ".partial";

struct stagePaths {
  std::string Files;
  std::string Patches;  // <stage>/patches: the patches being fetched, gone once the stage is complete
  std::string Manifest;
  std::string Signature;
};

struct fileJob {
  const updater::updateFile* Entry = nullptr;
  std::string Name;
  std::string URL;
  std::string Final;
  std::string Partial;
  std::string Installed;  // <install>/<target>
  bool Staged = false;    // complete in the stage from an earlier call
};

// Progress is told when 100 ms have passed since it was last told, or when the count
// has reached another whole per cent of the total (or gone back), and the whole once at
// the end: a launcher that draws or prints at every call does not slow the download.
class progressPacer {
 public:
  explicit progressPacer(const progressCallback& progress) : progress_(progress) {}

  void offer(std::int64_t done, std::int64_t total) {
    if (!progress_ || done >= total) return;
    const auto now = std::chrono::steady_clock::now();
    const std::int64_t percent = total > 0 ? done * 100 / total : 0;
    if (told_ && percent == percent_ && now - toldAt_ < kInterval) return;
    told_ = true;
    percent_ = percent;
    toldAt_ = now;
    progress_(done, total);
  }
  void end(std::int64_t total) {
    if (progress_) progress_(total, total);
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{100};
  const progressCallback& progress_;
  bool told_ = false;
  std::int64_t percent_ = 0;
  std::chrono::steady_clock::time_point toldAt_{};
};

// What the files of one call share.
struct downloadRun {
  const transportOptions& Options;
  const std::atomic<bool>* Cancel;
  progressPacer Pacer;
  std::int64_t Total = 0;
  std::int64_t Completed = 0;  // bytes of the files already in place
  // Counts every byte appended during this call, including bytes that a restart later throws away,
  // so it can exceed Total. Bytes left by an earlier call are not in it.
  std::int64_t Received = 0;

  bool cancelled() const { return Cancel && Cancel->load(); }
  void report(std::int64_t partialBytes) { Pacer.offer(Completed + partialBytes, Total); }
};

updater::error cancelledError() { return fail("download cancelled; the partial files are kept for the next attempt"); }

std::string wantedDigest(const updater::updateFile& entry) {
  return updater::lowerCase(updater::trimSpace(entry.SHA256));
}

// The first byte position of a "Content-Range: bytes <first>-<last>/<size>" value, or -1.
std::int64_t contentRangeStart(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (value.substr(0, unit.size()) != unit) return -1;
  value.remove_prefix(unit.size());
  std::int64_t first = 0;
  std::size_t digits = 0;
  // Eighteen digits are the most that surely fit in 64 bits. A longer number leaves a digit where
  // the "-" is expected and gives -1. "bytes 500-999/1000" gives 500.
  for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9' && digits < 18; ++digits) {
    first = first * 10 + (value[digits] - '0');
  }
  if (digits == 0 || digits >= value.size() || value[digits] != '-') return -1;
  return first;
}

// What one request for a file came to.
enum class headVerdict { none, accepted, rangeRefused, otherStatus };

// One verified download: the bytes at URL, of the size and SHA-256 given, gathered in
// Partial (which is complete and closed when this succeeds).
struct fetchTarget {
  std::string URL;
  std::string Partial;
  std::int64_t Size = 0;
  std::string SHA256;  // lowercase
  // For the errors: what the bytes must be ("the file the manifest names") and who says
  // so ("the manifest says").
  std::string Names;
  std::string Says;
  // How many times other bytes than the wanted ones may arrive: the second time for a
  // file (it is fetched once more from its start), the first for a patch (its file is
  // fetched whole instead).
  int MostMismatches = 2;
  // The release's bytes that the whole of it stands for in the progress.
  std::int64_t Counts = 0;
};

updater::error fetchVerified(const fetchTarget& target, downloadRun& run) {
  const auto held = [&](std::int64_t bytes) { return target.Size > 0 ? bytes * target.Counts / target.Size : 0; };
  partialFile part(target.Partial);
  if (auto e = part.resume(target.Size)) return e;
  run.report(held(part.size()));
  int mismatches = 0;
  int resumes = 0;
  while (true) {
    if (run.cancelled()) return cancelledError();

    bool takesMore = part.size() < target.Size;
    bool cutShort = false;
    std::string failure;
    if (takesMore) {
      const std::int64_t from = part.size();
      headVerdict verdict = headVerdict::none;
      int status = 0;
      std::int64_t announced = -1;
      std::int64_t bodyBytes = 0;
      updater::error localTrouble;
      transferReceiver receiver;
      receiver.Head = [&](const responseHead& head) {
        status = head.Status;
        announced = head.ContentLength;
        if (status == 206 && from > 0 && contentRangeStart(head.ContentRange) == from) {
          verdict = headVerdict::accepted;
        } else if (status == 200) {
          // The whole file, whatever was asked: a server that ignores ranges.
          verdict = headVerdict::accepted;
          if (from > 0) localTrouble = part.restart();
          if (from > 0 && !localTrouble) run.report(0);
        } else if (status == 206 || status == 416) {
          verdict = headVerdict::rangeRefused;
        } else {
          verdict = headVerdict::otherStatus;
        }
        return verdict == headVerdict::accepted && !localTrouble;
      };
      receiver.Body = [&](std::string_view piece) {
        bodyBytes += static_cast<std::int64_t>(piece.size());
        const std::int64_t room = target.Size - part.size();
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(piece.size())));
        if (take > 0) {
          if ((localTrouble = part.append(piece.substr(0, take)))) return false;
          run.Received += static_cast<std::int64_t>(take);
          run.report(held(part.size()));
        }
        // Never more than the size wanted: whatever the server adds is not read.
        return take == piece.size();
      };
      const getOutcome got =
          getFollowingRedirects(target.URL, from, false, requestKind::file, run.Options, run.Cancel, receiver);
      if (localTrouble) return localTrouble;
      if (got.End == transferEnd::cancelled) return cancelledError();
      if (!got.HeadReceived) return fail(got.Error);
      if (verdict == headVerdict::otherStatus) return httpStatusError(got.FinalURL, status);
      if (verdict == headVerdict::rangeRefused) {
        // What is kept is not the start of the server's file: start again.
        failure = "the server refused to continue " + target.Partial + " (HTTP status " + std::to_string(status) + ")";
      } else if (got.End == transferEnd::timedOut) {
        return fail(got.Error);
      } else {
        cutShort = got.End == transferEnd::failed ||
                   (got.End == transferEnd::complete && announced >= 0 && bodyBytes < announced);
        if (cutShort && part.size() < target.Size) {
          if (part.size() == from || resumes == kMostResumes) {
            return fail(got.Error.empty() ? "GET " + got.FinalURL + ": the connection ended early" : got.Error);
          }
          ++resumes;
          continue;
        }
        if (part.size() < target.Size) {
          failure = "the server's file has " + std::to_string(part.size()) + " bytes, " + target.Says + " " +
                    std::to_string(target.Size);
        }
      }
    }

    if (failure.empty()) {
      auto digest = part.finish();
      if (!digest) return digest.err;
      if (digest.value == target.SHA256) return ok();
      failure = "its SHA-256 is " + digest.value + ", " + target.Says + " " + target.SHA256;
    }
    // Not the bytes wanted: never kept, and fetched once more from the start.
    if (auto e = part.restart()) return e;
    if (++mismatches == target.MostMismatches) {
      return fail(target.URL + " does not give " + target.Names + " (" + failure + "); it was deleted");
    }
    run.report(0);
  }
}

updater::error removeIfThere(const std::string& path) {
  updater::error e = platform::removePath(path);
  return e.notFound ? ok() : e;
}

updater::error removeTreeIfThere(const std::string& path) {
  updater::error e = platform::removeTree(path);
  return e.notFound ? ok() : e;
}

// The whole file from the release's files/ folder into its staged name.
updater::error fetchWholeFile(const fileJob& job, downloadRun& run) {
  const updater::updateFile& entry = *job.Entry;
  fetchTarget target;
  target.URL = job.URL;
  target.Partial = job.Partial;
  target.Size = entry.Size;
  target.SHA256 = wantedDigest(entry);
  target.Names = "the file the manifest names";
  target.Says = "the manifest says";
  target.Counts = entry.Size;
  if (auto e = fetchVerified(target, run)) return e;
  if (auto e = platform::renameReplace(job.Partial, job.Final)) return e;
  (void)platform::syncParentDirectory(job.Final);
  return ok();
}

std::string patchFolder(const stagePaths& stage, const updater::patchEntry& patch) {
  return platform::joinPath({stage.Patches, std::to_string(patch.FromSequence)});
}

std::string patchPartial(const stagePaths& stage, const updater::patchEntry& patch) {
  return platform::joinPath({patchFolder(stage, patch), patch.File + ".zst" + std::string(kPendingSuffix)});
}

// The file from the installed one and its patch: the patch fetched like a file (and
// resumed like one) into "patches/<from>/<name>.zst.partial", then decoded into the
// file's staged name. The patch is gone afterwards, whatever the outcome, unless the
// transfer stopped: then it stays for the next call to resume.
updater::error stagePatchedFile(const fileJob& job, const updater::patchEntry& patch, std::string_view source,
                                const webAddress& releaseFolder, const stagePaths& stage, downloadRun& run) {
  fetchTarget target;
  target.URL = appendPath(
      releaseFolder, "patches/" + std::to_string(patch.FromSequence) + "/" + encodePathElement(patch.File + ".zst"));
  target.Partial = patchPartial(stage, patch);
  target.Size = patch.PatchSize;
  target.SHA256 = patch.PatchSHA256;
  target.Names = "the patch the patch list names";
  target.Says = "the patch list says";
  target.MostMismatches = 1;
  target.Counts = job.Entry->Size;
  if (auto e = platform::makeDirectories(patchFolder(stage, patch), 0755)) return e;
  if (auto e = fetchVerified(target, run)) return e;
  updater::error decoded =
      decodeInstalledPatch(source, target.Partial, patch, *job.Entry, stagedFile{job.Final, job.Partial});
  (void)removeIfThere(target.Partial);
  return decoded;
}

// The copy of the installed file, told as it goes.
updater::error stageInstalledCopy(const fileJob& job, downloadRun& run) {
  return copyInstalledFile(job.Installed, *job.Entry, stagedFile{job.Final, job.Partial}, [&](std::int64_t copied) {
    run.report(copied);
    return !run.cancelled();
  });
}

// How many bytes an earlier call left of a file at `path` (0 when there is none): to weigh
// a patch against the rest of the whole file, and the room still needed.
std::int64_t bytesIn(const std::string& path) {
  const auto size = platform::fileSizeAt(path);
  return size ? static_cast<std::int64_t>(size.value) : 0;
}

// The same bytes as `bytes` at `path`?
bool holds(const std::string& path, std::string_view bytes) {
  // Reading one byte more than expected keeps a longer file with the same beginning from passing
  // as equal.
  auto existing = platform::readFileUpTo(path, bytes.size() + 1);
  return existing && existing.value == bytes;
}

updater::error writeBytes(const std::string& path, std::string_view bytes) {
  return updater::replaceThroughTemporary(path, 0644,
                                          [&](platform::fileHandle file) { return platform::writeAll(file, bytes); });
}

// Makes the stage ready for this release: no complete-looking manifest until the files
// are in place, and no partial file of another release.
updater::error prepareStage(const stagePaths& stage, const std::vector<fileJob>& jobs, std::string_view manifestBytes,
                            std::string_view signatureBytes) {
  if (auto e = platform::makeDirectories(stage.Files, 0755)) return e;
  const std::string pendingManifest = stage.Manifest + std::string(kPendingSuffix);
  const std::string pendingSignature = stage.Signature + std::string(kPendingSuffix);
  const bool sameRelease = holds(pendingManifest, manifestBytes) || holds(stage.Manifest, manifestBytes);
  if (auto e = removeIfThere(stage.Manifest)) return e;
  if (auto e = removeIfThere(stage.Signature)) return e;
  if (!sameRelease) {
    for (const fileJob& job : jobs) {
      if (auto e = removeIfThere(job.Partial)) return e;
    }
    if (auto e = removeTreeIfThere(stage.Patches)) return e;
  }
  // Documents that an earlier call left as they are need no new copy (nor room for one).
  if (!holds(pendingSignature, signatureBytes)) {
    if (auto e = writeBytes(pendingSignature, signatureBytes)) return e;
  }
  if (holds(pendingManifest, manifestBytes)) return ok();
  return writeBytes(pendingManifest, manifestBytes);
}

updater::error completeStage(const stagePaths& stage) {
  // Every file is in place: what is left of the patches is of no more use (and harmless
  // to the updater, should it stay).
  (void)removeTreeIfThere(stage.Patches);
  const std::string pendingManifest = stage.Manifest + std::string(kPendingSuffix);
  const std::string pendingSignature = stage.Signature + std::string(kPendingSuffix);
  if (auto e = platform::renameReplace(pendingSignature, stage.Signature)) return e;
  // The manifest last: a stage with "manifest.json" is complete.
  if (auto e = platform::renameReplace(pendingManifest, stage.Manifest)) return e;
  return platform::syncParentDirectory(stage.Manifest);
}

// Whether `path` lies inside the folder `root` (both made absolute and cleaned).
bool liesInside(const std::string& path, const std::string& root) {
  const std::string inner = platform::absolutePath(path);
  const std::string outer = platform::absolutePath(root);
  if (inner.empty() || outer.empty() || inner.size() <= outer.size()) return false;
  const bool rootEndsInSeparator = outer.back() == platform::kPathSeparator;
  if (!rootEndsInSeparator && inner[outer.size()] != platform::kPathSeparator) return false;
  return platform::samePathText(std::string_view(inner).substr(0, outer.size()), outer);
}

// The install's folders, and the stage's folders when the stage lies in the install:
// the download writes there, so each must be a folder that only the install's owner
// could have put there, never a link to somewhere else.
updater::error checkWhereTheDownloadGoes(const std::string& installDir, const std::string& stageDir) {
  const updater::installLayout layout = updater::layoutOf(installDir);
  auto refused = [](const updater::error& why) { return fail("install not trusted: " + why.message); };
  if (auto e = updater::checkInstallFolders(layout)) return refused(e);
  if (!liesInside(stageDir, installDir)) return updater::ok();
  for (const std::string& folder :
       {stageDir, platform::joinPath({stageDir, "files"}), platform::joinPath({stageDir, "patches"})}) {
    if (auto e = updater::checkInstallFolder(layout, folder)) return refused(e);
  }
  return updater::ok();
}

// Room for the files still to come, in whole blocks of the file system, and for the patch
// list and what a patch takes beside its result.
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kRoomBeside = 64 * 1024;

std::uint64_t roomStillNeeded(const std::vector<fileJob>& jobs) {
  std::uint64_t needed = kRoomBeside;
  for (const fileJob& job : jobs) {
    if (job.Staged) continue;
    const std::int64_t rest = job.Entry->Size - bytesIn(job.Partial);
    if (rest > 0) needed += (static_cast<std::uint64_t>(rest) + kBlock - 1) / kBlock * kBlock;
  }
  return needed;
}

updater::result<downloadedRelease> notEnoughRoom(const std::string& stageDir, std::uint64_t needed,
                                                 std::uint64_t available) {
  downloadedRelease shortOfRoom;
  shortOfRoom.NotEnoughSpace = true;
  shortOfRoom.SpaceMissing = static_cast<std::int64_t>(needed - available);
  return {
      std::move(shortOfRoom),
      fail("not enough disk space for the download in " + stageDir + ": " + std::to_string(needed - available) +
           " bytes are missing (" + std::to_string(needed) + " needed, " + std::to_string(available) + " available)")};
}

// The disk filled up while the download wrote: trying another route to the same disk
// would only fill it again, and what the unfinished files hold would keep it full, so
// they go (the files already staged stay). The next call finds out at once how much room
// is missing, before it fetches anything.
updater::result<downloadedRelease> ranOutOfRoom(const stagePaths& stage, const std::vector<fileJob>& jobs,
                                                const updater::error& why) {
  for (const fileJob& job : jobs) (void)removeIfThere(job.Partial);
  (void)removeTreeIfThere(stage.Patches);
  downloadedRelease shortOfRoom;
  shortOfRoom.NotEnoughSpace = true;
  return {std::move(shortOfRoom), fail(why.message + "; the disk is full, and what this download had not finished "
                                                     "was removed again to give the room back")};
}

// The install's download lock, held while the download runs: a second call for the same
// install, in this process or another, is told instead of sharing the stage.
class downloadLock {
 public:
  explicit downloadLock(const std::string& installDir) {
    if ((lock_.err = platform::makeDirectories(launcher_client::updatesDirectory(installDir), 0755))) return;
    lock_ = platform::lockFile(downloadLockPath(installDir));
  }
  ~downloadLock() {
    if (lock_.handle.native != -1) (void)platform::closeFile(lock_.handle);
  }
  downloadLock(const downloadLock&) = delete;
  downloadLock& operator=(const downloadLock&) = delete;
  const platform::fileLock& state() const { return lock_; }

 private:
  platform::fileLock lock_;
};

updater::result<downloadedRelease> download(const std::string& installDir, const offeredUpdate& update,
                                            const std::string& stageDir, const progressCallback& progress,
                                            const std::atomic<bool>* cancel, const transportOptions& options,
                                            const fileCallback& onFile) {
  if (installDir.empty()) return {{}, fail("no install folder given")};
  if (stageDir.empty()) return {{}, fail("no stage folder given")};
  if (auto e = checkWhereTheDownloadGoes(installDir, stageDir)) return {{}, e};
  const downloadLock lock(installDir);
  if (lock.state().err) return {{}, lock.state().err};
  if (lock.state().heldElsewhere) {
    downloadedRelease busy;
    busy.AnotherDownloadRunning = true;
    return {std::move(busy), fail("another download is running for " + installDir + " (it holds " +
                                  downloadLockPath(installDir) + "); the stage is left to it")};
  }
  auto manifestAddress = parseWebAddress(update.ManifestURL);
  if (!manifestAddress) return {{}, manifestAddress.err};
  webAddress releaseFolder = manifestAddress.value;
  releaseFolder.Target = folderOf(manifestAddress.value);
  const std::string signatureURL = appendPath(releaseFolder, updater::kPublishedSignatureFile);

  // The manifest, checked as the updater checks it, and against the signed offer.
  auto manifestDocument = fetchDocument(update.ManifestURL, updater::kManifestSizeLimit, false, options, cancel);
  if (!manifestDocument) return {{}, manifestDocument.err};
  auto signatureDocument = fetchDocument(signatureURL, updater::kSignatureSizeLimit, false, options, cancel);
  if (!signatureDocument) return {{}, signatureDocument.err};
  const std::string& manifestBytes = manifestDocument.value.Bytes;
  const std::string& signatureBytes = signatureDocument.value.Bytes;
  const auto key = updater::verifySignature(manifestBytes, signatureBytes, updater::trustedKeys());
  if (!key) return {{}, fail("manifest signature rejected: " + key.err.message)};
  auto parsed = updater::parseManifest(manifestBytes);
  if (!parsed) return {{}, fail("manifest parse: " + parsed.err.message)};
  const updater::manifest& m = parsed.value;
  if (auto broken = updater::validateManifest(m, key.value)) return {{}, fail("manifest contract: " + broken.message)};
  const std::string manifestSHA256 = updater::crypto::lowerHexDigits(updater::crypto::sha256(manifestBytes));
  if (manifestSHA256 != updater::lowerCase(update.ManifestSHA256)) {
    return {{},
            fail("the manifest at " + update.ManifestURL + " is not the one the pointer names (its SHA-256 differs)")};
  }
  if (m.Sequence != update.Sequence) {
    return {{},
            fail("the manifest at " + update.ManifestURL + " has sequence " + std::to_string(m.Sequence) +
                 ", the pointer says " + std::to_string(update.Sequence))};
  }

  const launcher_client::stagedUpdate staged = launcher_client::stagedUpdateIn(stageDir);
  const stagePaths stage{platform::joinPath({stageDir, "files"}), platform::joinPath({stageDir, "patches"}),
                         staged.Manifest, staged.Sig};
  std::vector<fileJob> jobs;
  std::set<std::string> names;
  std::int64_t total = 0;
  for (const updater::updateFile& entry : m.Files) {
    if (!entry.Enabled) continue;
    fileJob job;
    job.Entry = &entry;
    job.Name = updater::stagedFileName(entry);
    if (!updater::isPlainFileName(job.Name) || !names.insert(updater::lowerCase(job.Name)).second) {
      return {{}, fail("the manifest's entry \"" + entry.ID + "\" has no file name of its own: " + job.Name)};
    }
    job.URL = appendPath(releaseFolder, "files/" + encodePathElement(job.Name));
    job.Final = updater::stagedPath(stageDir, entry);  // where the updater reads it
    job.Partial = job.Final + std::string(kPendingSuffix);
    job.Installed = updater::targetPathIn(installDir, entry.Target);
    total += entry.Size;
    jobs.push_back(std::move(job));
  }

  if (auto e = prepareStage(stage, jobs, manifestBytes, signatureBytes)) {
    if (e.noSpace) return ranOutOfRoom(stage, jobs, e);
    return {{}, e};
  }
  // What the stage holds already; and when the install holds any file, the patch list,
  // before any installed file is read.
  bool installed = false;
  for (fileJob& job : jobs) {
    if (cancel && cancel->load()) return {{}, cancelledError()};
    job.Staged = !platform::queryStatus(job.Final) && updater::matches(job.Final, *job.Entry);
    installed = installed || (!job.Staged && !platform::queryStatus(job.Installed));
  }
  // Everything still to come must fit before any of it is fetched.
  if (const auto available = platform::availableSpace(stage.Files)) {
    const std::uint64_t needed = roomStillNeeded(jobs);
    if (available.value < needed) return notEnoughRoom(stageDir, needed, available.value);
  }
  releasePatchList patches;
  if (installed && options.PatchMemoryLimit > 0) {
    patches = fetchPatchList(releaseFolder, m, manifestSHA256, options, cancel);
    if (cancel && cancel->load()) return {{}, cancelledError()};
  }

  downloadRun run{options, cancel, progressPacer(progress)};
  run.Total = total;
  std::vector<fileOutcome> outcomes;
  const std::vector<updater::patchEntry> noPatches;
  for (const fileJob& job : jobs) {
    fileOutcome outcome;
    outcome.File = job.Name;
    const std::int64_t before = run.Received;
    routeChoice choice{fileRoute::alreadyStaged, nullptr};
    // The installed file is hashed, and kept when it may be a patch's source, before
    // anything more is fetched for it.
    installedBytes held;
    if (!job.Staged) {
      if (run.cancelled()) return {{}, cancelledError()};
      const std::int64_t source = largestPatchSource(*job.Entry, patches.List.Patches, options.PatchMemoryLimit);
      held = readInstalledFile(job.Installed, source);
      // A patch is decoded from the kept bytes: none when they could not be kept. What
      // earlier calls left is weighed only when a patch may be taken.
      choice = chooseRoute(*job.Entry, held.Held, held.Kept ? patches.List.Patches : noPatches,
                           options.PatchMemoryLimit, held.Kept ? bytesIn(job.Partial) : 0,
                           [&](const updater::patchEntry& patch) { return bytesIn(patchPartial(stage, patch)); });
    }
    outcome.Route = choice.Route;
    if (choice.Patch) outcome.PatchFrom = choice.Patch->FromSequence;
    if (onFile) onFile(outcome);

    updater::error e;
    switch (choice.Route) {
      case fileRoute::alreadyStaged: break;
      case fileRoute::installedCopy: e = stageInstalledCopy(job, run); break;
      case fileRoute::patch: e = stagePatchedFile(job, *choice.Patch, held.Bytes, releaseFolder, stage, run); break;
      case fileRoute::wholeFile: e = fetchWholeFile(job, run); break;
    }
    if (e && e.noSpace) return ranOutOfRoom(stage, jobs, e);
    if (e && choice.Route != fileRoute::wholeFile) {
      // A cheaper route that failed is given up for the whole file, once; a cancel ends it all.
      if (run.cancelled()) return {{}, cancelledError()};
      outcome.FallbackReason =
          (choice.Route == fileRoute::patch
               ? "the patch from sequence " + std::to_string(choice.Patch->FromSequence) + " failed: "
               : "the copy of the installed file failed: ") +
          e.message;
      outcome.Route = fileRoute::wholeFile;
      outcome.BytesReceived = run.Received - before;
      if (onFile) onFile(outcome);
      held.Bytes = std::string();
      run.report(0);
      e = fetchWholeFile(job, run);
    }
    if (e && e.noSpace) return ranOutOfRoom(stage, jobs, e);
    if (e) return {{}, e};
    run.Completed += job.Entry->Size;
    run.report(0);
    outcome.BytesReceived = run.Received - before;
    outcomes.push_back(std::move(outcome));
  }
  if (auto e = completeStage(stage)) {
    if (e.noSpace) return ranOutOfRoom(stage, jobs, e);
    return {{}, e};
  }
  run.Pacer.end(run.Total);

  downloadedRelease done;
  done.StageDir = stageDir;
  done.ManifestPath = stage.Manifest;
  done.SignaturePath = stage.Signature;
  done.Release = m.Release;
  done.Sequence = m.Sequence;
  done.BytesReceived = run.Received;
  done.Files = std::move(outcomes);
  done.PatchListProblem = std::move(patches.Problem);
  return {std::move(done), ok()};
}

}  // namespace

std::string downloadLockPath(const std::string& installDir) {
  return launcher_client::joinPath({launcher_client::updatesDirectory(installDir), "launcher_download.lock"});
}

launcher_client::result<downloadedRelease> downloadRelease(const std::string& installDir, const offeredUpdate& update,
                                                           const std::string& stageDir,
                                                           const progressCallback& progress,
                                                           const std::atomic<bool>* cancel,
                                                           const transportOptions& options,
                                                           const fileCallback& onFile) {
  return launcher_client::publicResult(download(installDir, update, stageDir, progress, cancel, options, onFile));
}

}  // namespace launcher_fetch
