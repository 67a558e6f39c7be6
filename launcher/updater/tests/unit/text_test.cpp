#include <gtest/gtest.h>

#include "launcher_platform/text.h"

namespace updater {
namespace {

TEST(Trim, RemovesExactlyUnicodeWhiteSpace) {
  struct row {
    std::string in, out;
  };
  const row rows[] = {
      {" \t\r\n\v\fx\t ", "x"},
      {"\xC2\x85\xC2\xA0"
       "a b"
       "\xE3\x80\x80\xE2\x80\xA8",
       "a b"},  // U+0085, U+00A0, U+3000, U+2028
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // U+200B is not White_Space
      {"   ", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes are kept
  };
  for (const auto& r : rows) EXPECT_EQ(trimSpace(r.in), r.out) << r.in;
}

TEST(CaseFolding, MatchesUnicodeSimpleFoldingOfAsciiNames) {
  EXPECT_TRUE(equalFold("ed25519", "Ed25519"));
  EXPECT_TRUE(equalFold("SHA-256", "sha-256"));
  EXPECT_TRUE(equalFold("\xC5\xBFHA-256", "SHA-256"));  // U+017F LONG S folds to s
  EXPECT_TRUE(
      equalFold("\xE2\x84\xAA"
                "ey",
                "key"));  // U+212A KELVIN SIGN folds to k
  EXPECT_FALSE(
      equalFold("\xC4\xB0"
                "d",
                "id"));  // U+0130 has no simple folding
  EXPECT_FALSE(equalFold("ed2551", "Ed25519"));
  EXPECT_FALSE(equalFold("ed255199", "Ed25519"));
}

TEST(CaseFolding, LowerCaseUsesSimpleLowerCaseMapping) {
  EXPECT_EQ(lowerCase("QEL_VYN_Core.EXE"), "qel_vyn_core.exe");
  EXPECT_EQ(lowerCase("\xC4\xB0"
                      "X"),
            "ix");                               // U+0130 lower-cases to i
  EXPECT_EQ(lowerCase("\xE2\x84\xAA"), "k");     // U+212A lower-cases to k
  EXPECT_EQ(lowerCase("\xC5\xBF"), "\xC5\xBF");  // U+017F is already lower case
}

}  // namespace
}  // namespace updater
