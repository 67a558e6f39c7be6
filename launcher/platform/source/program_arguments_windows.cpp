#include "launcher_platform/program_arguments_windows.h"

#include <windows.h>
#include <shellapi.h>

#include "launcher_platform/wide_text_windows.h"

namespace updater::platform {

programArguments readProgramArguments() {
  programArguments arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr || count == 0) {
    if (words != nullptr) LocalFree(words);
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length < self.size() ? length : 0);
    arguments.Program = narrowToUtf8(self);
    return arguments;
  }
  // The name may be converted loosely; an argument must arrive exactly as given, or a
  // path could name another folder.
  arguments.Program = narrowToUtf8(words[0]);
  for (int index = 1; index < count; ++index) {
    std::string word;
    if (!narrowToUtf8Exact(words[index], word) && arguments.FirstInvalid == 0) arguments.FirstInvalid = index;
    arguments.Words.push_back(std::move(word));
  }
  LocalFree(words);
  return arguments;
}

}  // namespace updater::platform
