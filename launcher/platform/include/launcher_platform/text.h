// Text rules shared by the command line and the trust checks. All text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trimSpace(std::string_view text);

// True when `text` equals `asciiName` under Unicode simple case folding. The second
// argument is always one of the program's fixed ASCII names, so only the code points
// that fold onto ASCII letters need a table.
bool equalFold(std::string_view text, std::string_view asciiName);

// Unicode simple lower-case mapping, code point by code point. Code points whose
// lower case is not ASCII are kept as they are: the result is only ever compared with
// the program's fixed ASCII names.
std::string lowerCase(std::string_view text);

// Control characters: C0 (U+0000 to U+001F), DEL, C1 (U+0080 to U+009F), and the line
// and paragraph separators U+2028 and U+2029, which some viewers also break lines at.
bool isControlCharacter(char32_t c);
bool hasControlCharacters(std::string_view text);

// `text` with each control character written as an escape ("\n", "\r", "\t",
// "\u001b", "\u2028"), so that it can never start a line of its own in a log. Every
// other byte, an invalid one included, is kept.
std::string escapeControlCharacters(std::string_view text);

// `text` for a message that quotes what a file said: at most `limit` bytes of it, each
// byte outside printable ASCII shown as "?", and "..." when it was longer.
std::string shownText(std::string_view text, std::size_t limit = 64);

// Decodes one UTF-8 code point at `text[pos]`; returns its length in bytes
// (1 for an invalid byte, which yields `invalid` as code point).
constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint);

}  // namespace updater
