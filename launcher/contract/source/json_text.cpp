#include "launcher_contract/json_text.h"

#include <cstdio>

#include "launcher_platform/text.h"

namespace updater {

// A JSON string with control characters, quotes, backslashes, "<", ">", "&", U+2028 and
// U+2029 escaped, and each byte that is not valid UTF-8 written as U+FFFD.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, pos, c);
    char escape[8];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      case kInvalidCodePoint: out += "\\ufffd"; break;
      default:
        if (c < 0x20) {
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.append(text.substr(pos, n));
        }
    }
    pos += n;
  }
  return out + "\"";
}

}  // namespace updater
