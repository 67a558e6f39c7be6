// The Windows side of "UTF-8 inside, wide APIs outside": conversions between UTF-8 and
// UTF-16, the path form that lifts the 260-character limit, and the system's text for
// an error code.
#pragma once

#include <string>
#include <string_view>

namespace updater::platform {

// Lenient conversions for text: an invalid UTF-8 sequence (or an unpaired surrogate)
// becomes U+FFFD. An input too long for the system's int-sized lengths gives "".
std::wstring widenUtf8(std::string_view text);
std::string narrowToUtf8(std::wstring_view text);

// Exact conversion from the system's UTF-16: false when `text` holds an unpaired
// surrogate, so that a damaged argument is refused rather than changed.
bool narrowToUtf8Exact(std::wstring_view text, std::string& narrow);

// Exact conversion for names the system acts on: false when `text` is not valid UTF-8,
// so that a damaged name never quietly names a different file.
bool widenUtf8Exact(std::string_view text, std::wstring& wide);

// The form of a UTF-8 path that the wide file APIs accept at any length: "/" becomes
// "\", a relative path is made absolute against the current directory, and an absolute
// drive or UNC path gets the "\\?\" or "\\?\UNC\" prefix. A path that already starts
// with "\\?\", "\\.\" or "\??\" is taken as it is. Returns 0 (ERROR_SUCCESS) or the
// Win32 error code that describes why the path cannot name a file.
unsigned long longPathForm(std::string_view path, std::wstring& wide);

// The system's English (else default-language) message for a Win32 error code, without
// the trailing line break; "system error N" when the system has none.
std::string systemErrorText(unsigned long code);

}  // namespace updater::platform
