// POSIX: the arguments are argv's bytes, the system's only text of them; no DLL search to limit.
#include "launcher_client/this_process.h"

namespace launcher_client {

result<std::vector<std::string>> programArguments(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int index = 1; index < argc && argv != nullptr; ++index) words.emplace_back(argv[index] ? argv[index] : "");
  return {std::move(words), ok()};
}

bool restrictDllSearchToSystemFolder() { return true; }

}  // namespace launcher_client
