// download_release: the fetch library's side of the download figures of bench/run.sh.
//
//   download_release <install> <feed-url> <channel> <stage> [<report-file>]
//
// Checks the channel for the install (as an install before any release) and downloads
// the release it offers into the stage, as a launcher does, with a progress callback that
// counts its calls. Prints "<bytes received> bytes, <calls> progress calls" and, for each
// file, "<name> <route> <bytes received>" (route: staged, copied, patched-from-<n>,
// whole, or whole-after-failed-patch); with a report file, writes the same lines there
// too. Exits 0 on success, 1 with the error on standard error otherwise.
#include <cstdio>
#include <string>

#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"

namespace {

std::string routeName(const launcher_fetch::fileOutcome& file) {
  switch (file.Route) {
    case launcher_fetch::fileRoute::alreadyStaged: return "staged";
    case launcher_fetch::fileRoute::installedCopy: return "copied";
    case launcher_fetch::fileRoute::patch: return "patched-from-" + std::to_string(file.PatchFrom);
    case launcher_fetch::fileRoute::wholeFile:
      return file.FallbackReason.empty() ? "whole" : "whole-after-failed-patch";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: download_release <install> <feed-url> <channel> <stage> [<report-file>]\n", stderr);
    return 2;
  }
  const std::string install = argv[1];
  auto check = launcher_fetch::checkForUpdate(install, argv[2], argv[3], 0);
  if (!check) {
    std::fprintf(stderr, "check refused: %s\n", check.err.message.c_str());
    return 1;
  }
  long calls = 0;
  auto done = launcher_fetch::downloadRelease(install, check.value.Update, argv[4],
                                              [&](std::int64_t, std::int64_t) { ++calls; });
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", done.err.message.c_str());
    return 1;
  }
  std::string report =
      std::to_string(done.value.BytesReceived) + " bytes, " + std::to_string(calls) + " progress calls\n";
  for (const launcher_fetch::fileOutcome& file : done.value.Files) {
    report += file.File + " " + routeName(file) + " " + std::to_string(file.BytesReceived) + "\n";
  }
  if (!done.value.PatchListProblem.empty()) report += done.value.PatchListProblem + "\n";
  std::fputs(report.c_str(), stdout);
  if (argc == 6) {
    std::FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr || std::fputs(report.c_str(), out) < 0 || std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", argv[5]);
      return 1;
    }
  }
  return 0;
}
