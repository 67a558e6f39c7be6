#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "launcher_platform/random.h"

namespace updater::platform {

result<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // Blocks only until the kernel's generator has been seeded once after boot.
    const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, fail(std::string("getrandom: ") + std::strerror(errno))};
    }
    filled += static_cast<std::size_t>(n);
  }
  return {std::move(bytes), ok()};
}

}  // namespace updater::platform
