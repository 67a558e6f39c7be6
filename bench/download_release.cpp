// download_release: the fetch library's side of the download figure of bench/run.sh.
//
//   download_release <install> <feed-url> <channel> <stage>
//
// Checks the channel for the install (as an install before any release) and downloads
// the release it offers into the stage, as a launcher does, with a progress callback that
// counts its calls. Prints "<bytes received> bytes, <calls> progress calls"; exits 0 on
// success, 1 with the error on standard error otherwise.
#include <cstdio>
#include <string>

#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: download_release <install> <feed-url> <channel> <stage>\n", stderr);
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
  std::printf("%lld bytes, %ld progress calls\n", static_cast<long long>(done.value.BytesReceived), calls);
  return 0;
}
