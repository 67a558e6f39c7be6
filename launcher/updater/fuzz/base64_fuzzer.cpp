// Base64 decoding of untrusted text, with the round trips that must hold:
// - any bytes encode and decode back to themselves;
// - decoded text re-encodes to the input without its line breaks, except for the low bits
//   of the last character before the padding, which carry no data and are ignored;
// - a fault names a position inside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "trust/base64.h"

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytesOf(data, size);

  const std::string encoded = encodeBase64(input);
  fuzz::require(encoded.size() == (input.size() + 2) / 3 * 4, "encoded length");
  const auto back = decodeBase64(encoded);
  fuzz::require(static_cast<bool>(back) && back.value == input, "bytes survive encode and decode");

  const auto decoded = decodeBase64(input);
  if (!decoded) {
    static const std::string prefix = "illegal base64 data at input byte ";
    const std::string& message = decoded.err.message;
    fuzz::require(message.compare(0, prefix.size(), prefix) == 0, "fault message wording");
    const std::string digits = message.substr(prefix.size());
    fuzz::require(!digits.empty() && digits.size() <= 20 && digits.find_first_not_of("0123456789") == std::string::npos,
                  "fault position is a decimal number");
    fuzz::require(std::stoull(digits) <= input.size(), "fault position lies within the text");
    return 0;
  }

  std::string text;
  for (const char c : input) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  const std::string again = encodeBase64(decoded.value);
  fuzz::require(again.size() == text.size(), "accepted text has the canonical length");
  std::size_t lastData = text.size();
  while (lastData > 0 && text[lastData - 1] == '=') --lastData;
  fuzz::require(text.size() - lastData <= 2, "at most two padding characters");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 1 == lastData && lastData != text.size()) continue;  // may differ in its unused low bits
    fuzz::require(again[i] == text[i], "accepted text is the canonical encoding");
  }
  const auto canonical = decodeBase64(again);
  fuzz::require(static_cast<bool>(canonical) && canonical.value == decoded.value, "canonical text decodes the same");
  return 0;
}
