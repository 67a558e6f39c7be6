// Where the system looks for a DLL that a program (or a library inside it) loads by name.
#pragma once

namespace updater::platform {

// Limits loading by name to the system folder, so that a DLL planted beside the program
// or in the working directory is never picked up. Call it first thing in every entry
// point. Where the system lacks that setting (an old Windows without its update), the
// working directory is at least taken off the search; the result then is false.
bool restrictDllSearchToSystemFolder();

}  // namespace updater::platform
