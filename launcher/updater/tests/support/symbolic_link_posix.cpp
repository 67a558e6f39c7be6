/*
 * Creates the link and confirms it with lstat, which looks at the entry itself, so a link whose
 * target does not exist counts too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/symbolic_link.h"

namespace updater::testing {

bool plantSymbolicLink(const std::string& target, const std::string& link, bool /*folder*/, std::string& why) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    why = std::string("symlink: ") + std::strerror(errno);
    return false;
  }
  struct stat entry {};
  if (::lstat(link.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
    why = "no link stands at " + link;
    return false;
  }
  return true;
}

}  // namespace updater::testing
