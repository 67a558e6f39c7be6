// Standard base64 (RFC 4648 alphabet, "=" padding required). Carriage returns and line
// feeds are skipped; any other fault is "illegal base64 data at input byte N", N being
// the position of the fault in the text given, counted from 0.
#pragma once

#include <string>
#include <string_view>

#include "launcher_platform/error.h"

namespace updater {

result<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

}  // namespace updater
