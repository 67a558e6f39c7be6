#include "trust/base64.h"

#include <array>

namespace updater {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 0xFF;

constexpr std::array<unsigned char, 256> makeDecodeMap() {
  std::array<unsigned char, 256> map{};
  for (auto& v : map) v = kInvalid;
  for (unsigned i = 0; i < 64; ++i) map[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return map;
}
constexpr auto kDecodeMap = makeDecodeMap();

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

error faultAt(std::size_t position) { return fail("illegal base64 data at input byte " + std::to_string(position)); }

// Decodes one group of four characters starting at `si`, skipping line breaks. Appends
// its bytes to `out`, advances `si`; `done` is set when padding ended the data.
error decodeQuantum(std::string_view src, std::size_t& si, std::string& out, bool& done) {
  unsigned char quantum[4] = {0, 0, 0, 0};
  int length = 4;
  std::size_t groupStart = si;  // position of the group's first data character
  for (int j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) {
        done = true;
        return ok();
      }
      // Padding is required: input that stops inside a group is a fault at the start of
      // that group's data (line breaks inside the group do not move it).
      return faultAt(groupStart);
    }
    const char in = src[si++];
    const unsigned char value = kDecodeMap[static_cast<unsigned char>(in)];
    if (value != kInvalid) {
      if (j == 0) groupStart = si - 1;
      quantum[j] = value;
      continue;
    }
    if (isLineBreak(in)) {
      --j;
      continue;
    }
    if (in != '=') return faultAt(si - 1);
    // Padding: only after two or three data characters.
    if (j == 0 || j == 1) return faultAt(si - 1);
    if (j == 2) {
      // "==" is needed; the first "=" is already read. A lone "=" followed by anything
      // else is a fault at that "=", also when line breaks stand between them.
      const std::size_t firstPad = si - 1;
      while (si < src.size() && isLineBreak(src[si])) ++si;
      if (si == src.size()) return faultAt(src.size());
      if (src[si] != '=') return faultAt(firstPad);
      ++si;
    }
    while (si < src.size() && isLineBreak(src[si])) ++si;
    error trailing = si < src.size() ? faultAt(si) : ok();
    length = j;
    done = true;
    const unsigned value24 = (quantum[0] << 18) | (quantum[1] << 12) | (quantum[2] << 6);
    out.push_back(static_cast<char>(value24 >> 16));
    if (length == 3) out.push_back(static_cast<char>((value24 >> 8) & 0xFF));
    return trailing;
  }
  const unsigned value24 = (quantum[0] << 18) | (quantum[1] << 12) | (quantum[2] << 6) | quantum[3];
  out.push_back(static_cast<char>(value24 >> 16));
  out.push_back(static_cast<char>((value24 >> 8) & 0xFF));
  out.push_back(static_cast<char>(value24 & 0xFF));
  (void)length;
  return ok();
}

}  // namespace

result<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t si = 0;
  bool done = false;
  while (si < text.size() && !done) {
    if (auto e = decodeQuantum(text, si, out, done)) return {{}, e};
  }
  return {std::move(out), ok()};
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace updater
