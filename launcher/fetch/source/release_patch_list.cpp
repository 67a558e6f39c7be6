/*
 * Fetches a release's patch list and its signature from the release folder and takes the list
 * after three checks in turn: signature, format, fit with the manifest. What stops it is returned
 * as text in Problem with List left empty, so the caller gets a plain result and not an error.
 */
#include "release_patch_list.h"

#include "http_get.h"
#include "trust/signature.h"

namespace launcher_fetch::detail {

releasePatchList fetchPatchList(const webAddress& releaseFolder, const updater::manifest& m,
                                const std::string& manifestSHA256, const transportOptions& options,
                                const std::atomic<bool>* cancel) {
  releasePatchList taken;
  const auto ignored = [&](const std::string& why) {
    taken.Problem = "the patch list was ignored: " + why;
    return taken;
  };
  const std::string listURL = appendPath(releaseFolder, updater::kPatchListFile);
  auto list = fetchDocument(listURL, updater::kPatchListSizeLimit, false, options, cancel);
  // A release published without patches, or before there were any.
  if (!list && list.err.notFound) return taken;
  if (!list) return ignored(list.err.message);
  // The list exists by now, so a signature that is not found counts as a problem, unlike a missing
  // list.
  auto signature = fetchDocument(appendPath(releaseFolder, updater::kPatchListSignatureFile),
                                 updater::kSignatureSizeLimit, false, options, cancel);
  if (!signature) return ignored(signature.err.message);
  // Verified over the exact bytes received, before readPatchList parses them.
  const auto key = updater::verifySignature(list.value.Bytes, signature.value.Bytes, updater::trustedKeys());
  if (!key) return ignored("its signature is rejected: " + key.err.message);
  auto read = updater::readPatchList(list.value.Bytes);
  if (!read) return ignored(listURL + " is not a patch list this library reads: " + read.err.message);
  if (auto foreign = updater::checkPatchListFor(read.value, m, manifestSHA256)) {
    return ignored(listURL + " is not this release's: " + foreign.message);
  }
  taken.List = std::move(read.value);
  return taken;
}

}  // namespace launcher_fetch::detail
