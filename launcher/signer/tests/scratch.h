// Helpers for the tool tests: a fresh directory per test, whole-file reads and writes
// through the updater's own file layer, and the directory this test program runs from.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace updater::tools_test {

inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A new empty directory, removed with everything in it when the test ends: the one
// scratch folder of every test.
using updater::testing::scratchDir;

inline void writeText(const std::string& path, std::string_view bytes) {
  auto file = platform::createOrTruncate(path, 0644);
  ASSERT_TRUE(file) << file.err.message;
  error written = platform::writeAll(file.value, bytes);
  error closed = platform::closeFile(file.value);
  ASSERT_FALSE(written) << written.message;
  ASSERT_FALSE(closed) << closed.message;
}

// The file's bytes, or "<missing>" when it cannot be read.
inline std::string readText(const std::string& path) {
  auto text = platform::readWholeFile(path);
  return text ? text.value : std::string("<missing>");
}

inline bool fileExists(const std::string& path) { return !platform::queryStatus(path); }

// The directory holding this test program, which is where the build puts the tools.
inline std::string programDirectory() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return utf8Path(std::filesystem::path(buffer).parent_path());
#else
  return utf8Path(std::filesystem::read_symlink("/proc/self/exe").parent_path());
#endif
}

}  // namespace updater::tools_test
