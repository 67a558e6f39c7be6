/*
 * Creates a symbolic link, then reads the new entry's attributes to confirm it; `why` is written
 * only on failure.
 */
#include <windows.h>

#include "launcher_platform/wide_text_windows.h"
#include "support/symbolic_link.h"

namespace updater::testing {

bool plantSymbolicLink(const std::string& target, const std::string& link, bool folder, std::string& why) {
  const std::wstring wideLink = platform::widenUtf8(link);
  // Windows keeps file links and folder links apart, so the kind is fixed at creation. The
  // unprivileged flag lets an account without the link privilege succeed in developer mode.
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(wideLink.c_str(), platform::widenUtf8(target).c_str(), flags)) {
    why = "CreateSymbolicLinkW: " + platform::systemErrorText(GetLastError());
    return false;
  }
  // The attributes of the entry itself: a link is a reparse point.
  const DWORD attributes = GetFileAttributesW(wideLink.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    why = "CreateSymbolicLinkW reported success, but no link stands at " + link;
    return false;
  }
  return true;
}

}  // namespace updater::testing
