#include "launcher_platform/text.h"

namespace updater {
namespace {

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Simple case folding restricted to results in ASCII: A-Z, U+017F LONG S and U+212A KELVIN SIGN.
char32_t foldToAscii(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

// Simple lower-case mapping restricted to results in ASCII: A-Z, U+0130 and U+212A.
char32_t lowerToAscii(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c == 0x0130) return 'i';
  if (c == 0x212A) return 'k';
  return c;
}

}  // namespace

std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  codePoint = kInvalidCodePoint;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else
    return 1;
  if (pos + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 1;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  codePoint = value;
  return length;
}

bool isControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

bool hasControlCharacters(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    pos += decodeUtf8(text, pos, c);
    if (c != kInvalidCodePoint && isControlCharacter(c)) return true;
  }
  return false;
}

std::string escapeControlCharacters(std::string_view text) {
  if (!hasControlCharacters(text)) return std::string(text);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, pos, c);
    if (c == kInvalidCodePoint || !isControlCharacter(c)) {
      out.append(text.substr(pos, n));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(c >> shift) & 0xF]);
    }
    pos += n;
  }
  return out;
}

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, begin, c);
    if (!isWhiteSpace(c)) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, pos, c);
    pos += n;
    if (!isWhiteSpace(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool equalFold(std::string_view text, std::string_view asciiName) {
  std::size_t pos = 0;
  for (const char expected : asciiName) {
    if (pos >= text.size()) return false;
    char32_t c;
    pos += decodeUtf8(text, pos, c);
    if (foldToAscii(c) != foldToAscii(static_cast<unsigned char>(expected))) return false;
  }
  return pos == text.size();
}

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, pos, c);
    const char32_t lowered = c == kInvalidCodePoint ? c : lowerToAscii(c);
    if (lowered != c && lowered < 0x80) {
      out.push_back(static_cast<char>(lowered));
    } else {
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

std::string shownText(std::string_view text, std::size_t limit) {
  std::string shown;
  for (const char c : text.substr(0, limit)) shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (text.size() > limit) shown += "...";
  return shown;
}

}  // namespace updater
