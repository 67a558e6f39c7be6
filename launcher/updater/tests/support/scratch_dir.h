// A fresh directory per test under the system's temporary directory, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace updater::testing {

struct scratchDir {
  std::filesystem::path path;
  scratchDir();
  ~scratchDir();
  scratchDir(const scratchDir&) = delete;
  scratchDir& operator=(const scratchDir&) = delete;

  // The path of `relative` inside the directory, as UTF-8 text.
  std::string at(const std::string& relative = "") const;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

}  // namespace updater::testing
