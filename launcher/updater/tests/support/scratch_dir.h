// A fresh directory per test under the system's temporary directory, removed afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace updater::testing {

struct scratchDir {
  std::filesystem::path path;
  scratchDir();
  ~scratchDir();
  scratchDir(const scratchDir&) = delete;
  scratchDir& operator=(const scratchDir&) = delete;

  // The path of `relative` inside the directory, as UTF-8 text.
  std::string at(const std::string& relative = "") const;
  // The same joined and cleaned as the updater joins paths (the system's separator
  // throughout), for the texts a program under test prints back.
  std::string operator/(std::string_view relative) const;
};

// Every entry below `root` by its path relative to it ("/" between folders): a file with
// its bytes, a link as "link to <target>" (never followed), a folder as "folder".
std::map<std::string, std::string> entriesUnder(const std::string& root);

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

}  // namespace updater::testing
