// The JSON text of the records the updater writes (state file, journal).
#pragma once

#include <string>
#include <string_view>

namespace updater {

// A JSON string: quotation marks, backslashes and control characters escaped, "<", ">",
// "&", U+2028 and U+2029 written as \u escapes, and each byte that is not valid UTF-8
// written as \ufffd; everything else as it is.
std::string jsonString(std::string_view text);

}  // namespace updater
