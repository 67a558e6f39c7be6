#include "support/scratch_dir.h"

#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

namespace updater::testing {
namespace {

// Paths are UTF-8 text, as everywhere in the updater; a plain std::string would be taken
// in the system's ANSI code page on Windows.
std::filesystem::path utf8Path(const std::string& path) { return std::u8string(path.begin(), path.end()); }

}  // namespace

scratchDir::scratchDir() {
  static std::atomic<int> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  // Test programs run side by side, each with its own counter, and a clock tick is no
  // name of its own either: creating the folder claims the name, and one that another
  // program holds already is never shared but drawn again.
  for (;;) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path = base / ("updater_test_" + std::to_string(stamp) + "_" + std::to_string(counter++));
    if (std::filesystem::create_directory(path)) return;
  }
}

scratchDir::~scratchDir() {
  // The updater's own tree removal copes with read-only files and with Windows names
  // that the standard library cannot reach (trailing blanks).
  if (!platform::removeTree(path.string())) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string scratchDir::at(const std::string& relative) const {
  return relative.empty() ? path.string() : (path / relative).string();
}

std::string scratchDir::operator/(std::string_view relative) const { return platform::joinPath({at(), relative}); }

std::map<std::string, std::string> entriesUnder(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(utf8Path(root), ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string relative = std::filesystem::relative(it->path(), utf8Path(root), ignored).generic_string();
    if (it->is_symlink(ignored)) {
      entries[relative] = "link to " + std::filesystem::read_symlink(it->path(), ignored).generic_string();
    } else if (it->is_regular_file(ignored)) {
      entries[relative] = readFile(it->path().string());
    } else if (it->is_directory(ignored)) {
      entries[relative] = "folder";
    } else {
      entries[relative] = "other";
    }
  }
  return entries;
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(utf8Path(path).parent_path());
  std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(utf8Path(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(utf8Path(path), ignored));
}

}  // namespace updater::testing
