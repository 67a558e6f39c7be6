// Every operation of the platform layer that changes the file system (creating, writing,
// syncing, renaming, removing) announces itself here before it acts, so that a test build
// can stop the process at any one of them and check what a crash there leaves. The
// product sets no observer; an announcement then costs one test of a pointer.
#pragma once

#include <string_view>

namespace updater::platform {

// `operation` is a fixed word ("create", "write", "sync", "rename", "remove", "mkdir");
// `subject` the path (for a rename: "<from> -> <to>"), or "handle <n>" for a write or a
// sync. The observer may end the process; it must not call back into this layer.
using mutationObserver = void (*)(std::string_view operation, std::string_view subject);

void setMutationObserver(mutationObserver observer);
void announceMutation(std::string_view operation, std::string_view subject);

}  // namespace updater::platform
