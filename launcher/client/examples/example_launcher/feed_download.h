// The example launcher's download step: with --feed and --channel it asks the channel
// for a release newer than the installed one and downloads it into the stage, where the
// usual check (-verify-only) and the applying run take it from there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher_fetch/update_check.h"

namespace example_launcher {

struct feedSource {
  std::string URL;      // the site's address, such as https://downloads.example.org/launcher
  std::string Channel;  // a channel folder under it, such as stable
};

// Says what happens through `say`, a line at a time (a progress line at every tenth of
// the download, a patch that failed, and how each file came: "<name>: copied from the
// install", "... patched from sequence <n> (<b> bytes)", "... downloaded whole (<b>
// bytes)"). The check is the one for the install: a release that failed on it is held
// back and not fetched again, a mixed install gets a release that goes on over it, and a
// staged roll-out that has not come to this install (or was halted) is told of and
// nothing is fetched. A release that cannot be had leaves the stage as the download left it: partial
// files stay for the next start, and nothing in the stage looks complete.
// False when another start of the launcher is downloading into the stage: leave it alone.
bool downloadFromFeed(const std::function<void(const std::string&)>& say, const feedSource& feed,
                      const std::string& stageDir, const launcher_fetch::installContext& install);

}  // namespace example_launcher
