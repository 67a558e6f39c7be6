#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "launcher_platform/format.h"
#include "launcher_platform/random.h"

namespace updater::platform {

result<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 20));
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return {{}, fail("BCryptGenRandom: status 0x" + lowerHex(static_cast<std::uint32_t>(status)))};
    filled += chunk;
  }
  return {std::move(bytes), ok()};
}

}  // namespace updater::platform
