#include <unistd.h>

#include <cerrno>

#include "launcher_platform/console.h"

namespace updater::platform {
namespace {

void writeTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void writeStandardOutput(std::string_view text) { writeTo(STDOUT_FILENO, text); }
void writeStandardError(std::string_view text) { writeTo(STDERR_FILENO, text); }

}  // namespace updater::platform
