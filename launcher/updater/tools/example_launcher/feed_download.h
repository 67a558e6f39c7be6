// The example launcher's download step: with --feed and --channel it asks the channel
// for a release newer than the installed one and downloads it into the stage, where the
// usual check (-verify-only) and the applying run take it from there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace example_launcher {

struct feedSource {
  std::string URL;      // the site's address, such as https://downloads.example.org/launcher
  std::string Channel;  // a channel folder under it, such as stable
};

// Says what happens through `say`, a line at a time (a progress line at every tenth of
// the download). A release that cannot be had leaves the stage as the download left it:
// partial files stay for the next start, and nothing in the stage looks complete. (A
// launcher of your own would also remember a release that failed to apply and not fetch
// it again; this one drops its stage and would fetch it again at its next start.)
// False when another start of the launcher is downloading into the stage: leave it alone.
bool downloadFromFeed(const std::function<void(const std::string&)>& say, const feedSource& feed,
                      const std::string& installDir, const std::string& stageDir, std::int32_t installedSequence);

}  // namespace example_launcher
