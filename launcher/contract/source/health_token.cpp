#include "launcher_contract/health_token.h"

#include <array>

#include "launcher_contract/install_layout.h"

namespace updater {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalAscii(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != name[i]) return false;
  }
  return true;
}

// "COM" or "LPT" followed by one digit, or by a superscript one, two or three in UTF-8.
bool isNumberedDevice(std::string_view stem) {
  if (stem.size() < 4 || !(equalAscii(stem.substr(0, 3), "COM") || equalAscii(stem.substr(0, 3), "LPT"))) return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Windows reads a device name into "NUL.txt" and "NUL .txt" alike: the part before the
// first dot counts, with trailing blanks dropped.
bool namesADevice(std::string_view token) {
  std::string_view stem = token.substr(0, token.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const auto device : kDevices) {
    if (equalAscii(stem, device)) return true;
  }
  return isNumberedDevice(stem);
}

bool isForbiddenCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) return true;
  constexpr std::string_view kReserved = "/\\:<>\"|?*";
  return kReserved.find(c) != std::string_view::npos;
}

}  // namespace

bool isValidHealthToken(std::string_view token) {
  if (token.empty() || token == "." || token == "..") return false;
  for (const char c : token) {
    if (isForbiddenCharacter(c)) return false;
  }
  if (token.back() == ' ' || token.back() == '.') return false;
  return !namesADevice(token);
}

std::string healthMarkerPath(const std::string& installDir, const std::string& token) {
  return layoutAsGiven(installDir).healthMarker(token);
}

}  // namespace updater
