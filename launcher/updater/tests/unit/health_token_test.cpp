#include <gtest/gtest.h>

#include <string>

#include "launcher_contract/health_token.h"

namespace updater {
namespace {

TEST(HealthToken, PlainFileNamesAreAccepted) {
  // Several of these sit next to a refused name: CON1 and COM10 have a digit too many, and C2 B4
  // is an accent, not a superscript digit.
  for (const std::string token : {"tok123", " tok 1", "a.b", "CONSOLE", "CON1", "COM10", "LPT", "nul-x", "x.CON",
                                  "COM\xC2\xB4", "\xC3\xA9t\xC3\xA9", ".hidden", "a..b"}) {
    EXPECT_TRUE(isValidHealthToken(token)) << token;
  }
}

TEST(HealthToken, NamesAWindowsFileCannotHaveAreRefused) {
  for (const std::string& token : std::initializer_list<std::string>{"",
                                                                     ".",
                                                                     "..",
                                                                     "a/b",
                                                                     "a\\b",
                                                                     "c:x",
                                                                     "tab\there",
                                                                     std::string("nul\0x", 5),
                                                                     "del\x7F",
                                                                     "a<b",
                                                                     "a>b",
                                                                     "a\"b",
                                                                     "a|b",
                                                                     "a?b",
                                                                     "a*b",
                                                                     "tok ",
                                                                     "tok.",
                                                                     "tok. ",
                                                                     "CON",
                                                                     "con",
                                                                     "Prn",
                                                                     "aux",
                                                                     "NUL",
                                                                     "nul.txt",
                                                                     "NUL .txt",
                                                                     "nul.tar.gz",
                                                                     "COM1",
                                                                     "com9.log",
                                                                     "LPT1",
                                                                     "lpt5",
                                                                     "COM0",
                                                                     "COM\xC2\xB9",
                                                                     "lpt\xC2\xB3.x",
                                                                     "CONIN$",
                                                                     "conout$.x"}) {
    EXPECT_FALSE(isValidHealthToken(token)) << token;
  }
}

}  // namespace
}  // namespace updater
