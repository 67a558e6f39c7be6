#include <windows.h>

#include "launcher_platform/wide_text_windows.h"
#include "support/busy_file.h"

namespace updater::testing {

busyFile::busyFile(const std::string& destination) {
  // Readers and writers may share it; nobody may delete, rename or replace it meanwhile.
  const HANDLE handle = CreateFileW(platform::widenUtf8(destination).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  held_ = handle != INVALID_HANDLE_VALUE;
  native_ = held_ ? reinterpret_cast<long long>(handle) : -1;
}

void busyFile::release() {
  if (!held_) return;
  CloseHandle(reinterpret_cast<HANDLE>(native_));
  held_ = false;
  native_ = -1;
}

busyFile::~busyFile() { release(); }

}  // namespace updater::testing
