#include <gtest/gtest.h>

#include <random>
#include <string>

#include "trust/base64.h"

namespace updater {
namespace {

using namespace std::string_literals;

TEST(Base64Decode, ReportsEachFaultAtItsPositionInTheTextGiven) {
  struct row {
    std::string text;
    std::size_t position;
  };
  const row rows[] = {
      // A text that stops inside a group: the fault is at the start of that group's data.
      {"A", 0},
      {"AA", 0},
      {"AAA", 0},
      {"AAAAA", 4},
      {"AAAAAAA", 4},
      {"AAAA\r\nAA", 6},
      {"\n\nAA", 2},
      {"A\nA", 0},
      {"AAAA\r\nA\r\nA", 6},
      // Padding in the wrong place, or too little of it.
      {"=", 0},
      {"====", 0},
      {"A===", 1},
      {"AAAA=", 4},
      {"AAAA\r\n=", 6},
      {"AA=", 3},
      {"AA=\n", 4},
      {"AA=A", 2},
      {"AA=\r\nA", 2},
      // Text after the padding.
      {"AA==x", 4},
      {"AA==AAAA", 4},
      {"AAA==", 4},
      {"AAA=A", 4},
      {"AA=\n=\nx", 6},
      {"AA==\r\n=", 6},
      // Characters outside the standard alphabet; only CR and LF are skipped.
      {"AAAA A", 4},
      {" AAAA", 0},
      {"AA\tA", 2},
      {"AAA-", 3},
      {"AAA_", 3},
      {"AAAA\0AAA"s, 4},
      {"AAAA\xC3\xA9", 4},
      {"Zm9v\r\nYm\x0b"
       "Fy",
       8},
  };
  for (const auto& r : rows) {
    const auto decoded = decodeBase64(r.text);
    EXPECT_FALSE(decoded) << r.text;
    EXPECT_EQ(decoded.err.message, "illegal base64 data at input byte " + std::to_string(r.position)) << r.text;
  }
}

TEST(Base64Decode, SkipsLineBreaksIgnoresSpareLowBitsAndAcceptsEmptyText) {
  struct row {
    std::string text;
    std::string bytes;
  };
  const row rows[] = {
      {"", ""},
      {"\r\n\r\n", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"\nZ\rm\n9\r\nv", "foo"},
      {"Zm9vYg=\r\n=", "foob"},
      {"Zm9vYmE=\n\n", "fooba"},
      {"AA==", "\0"s},
      {"AB==", "\0"s},  // the 4 low bits of the last character carry no data
      {"AP==", "\0"s},
      {"AAB=", "\0\0"s},  // the 2 low bits likewise
      {"AAD=", "\0\0"s},
      {"/w==", "\xff"},
      {"//8=", "\xff\xff"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& r : rows) {
    const auto decoded = decodeBase64(r.text);
    ASSERT_TRUE(decoded) << r.text << ": " << decoded.err.message;
    EXPECT_EQ(decoded.value, r.bytes) << r.text;
  }
}

TEST(Base64Encode, WritesTheStandardAlphabetWithPadding) {
  struct row {
    std::string bytes;
    std::string text;
  };
  const row rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {"\0"s, "AA=="},
  };
  for (const auto& r : rows) EXPECT_EQ(encodeBase64(r.bytes), r.text);
  EXPECT_EQ(encodeBase64(std::string(64, '\x5a')).size(), 88u);
  EXPECT_TRUE(encodeBase64(std::string(64, '\x5a')).ends_with("=="));
}

TEST(Base64RoundTrip, EveryByteValueAndEveryTailLengthSurvive) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::mt19937 random(20240501);
  std::vector<std::string> samples = {all};
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random() & 0xFF));
    samples.push_back(bytes);
  }
  for (const auto& bytes : samples) {
    const std::string text = encodeBase64(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    const auto decoded = decodeBase64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(decoded.value, bytes);

    // Broken into lines of 76 characters with CR LF, as mail and PEM tools do, it reads the same.
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    const auto unwrapped = decodeBase64(wrapped);
    ASSERT_TRUE(unwrapped) << wrapped;
    EXPECT_EQ(unwrapped.value, bytes);
  }
}

}  // namespace
}  // namespace updater
