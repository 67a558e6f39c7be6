#include "launcher_platform/wide_text_windows.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace updater::platform {
namespace {

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Paths in the Win32 device or NT namespace are taken as they are: the system does not
// rewrite them, and neither do we.
bool hasNamespacePrefix(std::wstring_view path) {
  return startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\") || startsWith(path, L"\\??\\");
}

}  // namespace

std::wstring widenUtf8(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  wide.resize(static_cast<std::size_t>(std::max(written, 0)));
  return wide;
}

std::string narrowToUtf8(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(std::max(written, 0)));
  return narrow;
}

bool narrowToUtf8Exact(std::wstring_view text, std::string& narrow) {
  narrow.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  narrow.resize(static_cast<std::size_t>(needed));
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  if (written != needed) {
    narrow.clear();
    return false;
  }
  return true;
}

bool widenUtf8Exact(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  const int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed);
  if (written != needed) {
    wide.clear();
    return false;
  }
  return true;
}

unsigned long longPathForm(std::string_view path, std::wstring& wide) {
  wide.clear();
  // An empty name finds nothing, as the system itself would say.
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // The wide APIs stop at the first NUL: a name holding one would name another file.
  if (path.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
  std::wstring given;
  if (!widenUtf8Exact(path, given)) return ERROR_NO_UNICODE_TRANSLATION;
  std::replace(given.begin(), given.end(), L'/', L'\\');
  if (hasNamespacePrefix(given)) {
    wide = std::move(given);
    return ERROR_SUCCESS;
  }

  // "\\?\" switches off the system's clean-up of ".", ".." and repeated separators, so
  // the path is made absolute and clean by GetFullPathNameW first (which has no length
  // limit of its own). This also resolves "C:x" and "\x" as the system would.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(full.size());
    const DWORD length = GetFullPathNameW(given.c_str(), capacity, full.data(), nullptr);
    if (length == 0) {
      const DWORD code = GetLastError();
      return code != ERROR_SUCCESS ? code : static_cast<DWORD>(ERROR_INVALID_NAME);
    }
    if (length < capacity) {
      full.resize(length);
      break;
    }
    // Too small: `length` is the size needed, terminating NUL included.
    full.assign(length, L'\0');
  }

  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    wide = L"\\\\?\\" + full;
  } else if (startsWith(full, L"\\\\") && !hasNamespacePrefix(full)) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    // A device name such as "NUL" comes back as "\\.\NUL" and is used as it is.
    wide = std::move(full);
  }
  return ERROR_SUCCESS;
}

std::string systemErrorText(unsigned long code) {
  // English keeps logs readable wherever they are read; a system without English
  // messages still says something in its own language.
  const DWORD languages[] = {
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      0,  // the system's own search order
  };
  for (const DWORD language : languages) {
    LPWSTR buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
      if (buffer != nullptr) LocalFree(buffer);
      continue;
    }
    std::wstring_view message(buffer, length);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'\t')) {
      message.remove_suffix(1);
    }
    std::string text = narrowToUtf8(message);
    LocalFree(buffer);
    if (!text.empty()) return text;
  }
  return "system error " + std::to_string(code);
}

}  // namespace updater::platform
