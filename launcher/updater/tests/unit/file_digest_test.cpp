// File digests on real files: known SHA-256 values, files that span several read pieces,
// and the test of a file against a manifest entry.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/release_fixture.h"
#include "support/scratch_dir.h"
#include "trust/file_digest.h"

namespace updater {
namespace {

using testing::scratchDir;
using testing::sha256Hex;
using testing::writeFile;

// Every byte value, in an order that does not repeat with the 32 KiB piece size.
std::string patternedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The seed is fixed, so each run sees the same bytes. It must not be zero: shifts and XORs of a
  // zero state give zero again, and the whole file would be zero bytes.
  std::uint32_t state = 2463534242u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

TEST(ShaFile, KnownDigests) {
  struct row {
    std::string content, digest;
  };
  // The digests are written out, so these rows do not depend on the helper that hashes in memory.
  // The million-byte row covers 30 full pieces of 32768 bytes and a last one of 16960.
  const row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  scratchDir dir;
  for (const auto& r : rows) {
    const std::string path = dir.at("file.bin");
    writeFile(path, r.content);
    const fileDigest d = shaFile(path);
    ASSERT_FALSE(d.Err) << d.Err.message;
    // Prints the length instead of the content, which runs to a million characters in the last
    // row.
    EXPECT_EQ(d.Digest, r.digest) << "length " << r.content.size();
    EXPECT_EQ(d.Count, static_cast<std::int64_t>(r.content.size()));
  }
}

TEST(ShaFile, FilesAroundAndAcrossThePieceSize) {
  scratchDir dir;
  // One byte short of a piece, exactly one, and one byte over; then exactly two pieces, three
  // pieces and 1696 bytes, and 32 pieces and 3 bytes. The exact multiples catch a reader that
  // mishandles an empty last read, the others one that drops or repeats a short tail.
  for (const std::size_t size : {std::size_t{1}, std::size_t{32767}, std::size_t{32768}, std::size_t{32769},
                                 std::size_t{65536}, std::size_t{100000}, std::size_t{1048576 + 3}}) {
    const std::string content = patternedBytes(size);
    const std::string path = dir.at("piece_" + std::to_string(size) + ".bin");
    writeFile(path, content);
    const fileDigest d = shaFile(path);
    ASSERT_FALSE(d.Err) << d.Err.message;
    // The same bytes hashed from memory give the expected value, so a difference points at how the
    // file was read.
    EXPECT_EQ(d.Digest, sha256Hex(content)) << size;
    EXPECT_EQ(d.Count, static_cast<std::int64_t>(size));
  }
}

TEST(ShaFile, UnreadablePathsGiveAnErrorEmptyDigestAndZeroCount) {
  scratchDir dir;
  std::filesystem::create_directories(dir.at("folder"));
  struct row {
    const char* why;
    std::string path;
  };
  const row rows[] = {
      {"missing file", dir.at("missing.bin")},
      {"missing folder", dir.at("no_folder/x.bin")},
      {"folder", dir.at("folder")},
      {"empty path", ""},
  };
  for (const auto& r : rows) {
    const fileDigest d = shaFile(r.path);
    EXPECT_TRUE(d.Err) << r.why;
    EXPECT_FALSE(d.Err.message.empty()) << r.why;
    // A failure must not leave a partial digest or count that a caller could take for a result.
    EXPECT_EQ(d.Digest, "") << r.why;
    EXPECT_EQ(d.Count, 0) << r.why;
  }
  // Just the plain missing file is required to be marked as not found; the rows above ask for an
  // error with a text.
  EXPECT_TRUE(shaFile(dir.at("missing.bin")).Err.notFound);
}

TEST(Matches, ComparesSizeAndDigestOfTheWholeFile) {
  scratchDir dir;
  std::filesystem::create_directories(dir.at("folder"));
  const std::string content = patternedBytes(100000);
  updateFile entry;
  entry.ID = "core";
  entry.Enabled = true;
  entry.SHA256 = sha256Hex(content);
  entry.Size = static_cast<std::int64_t>(content.size());

  std::string changed = content;
  // The flipped bit lies in the second 32 KiB piece (bytes 32768 to 65535) and leaves the size as
  // it was, so the digest alone can tell this file apart.
  changed[54321] = static_cast<char>(changed[54321] ^ 0x01);
  std::string upperDigest = entry.SHA256;
  for (auto& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct row {
    const char* why;
    // Points at strings declared above the table, which outlive it, so the 100000-byte content is
    // not copied into each row.
    const std::string* fileContent;  // nullptr: nothing is written at the path
    std::string path;
    std::string digest;
    std::int64_t size;
    bool expected;
  };
  const std::int64_t n = entry.Size;
  const std::string extra = content + "x";
  const std::string missingPath = dir.at("missing.bin");
  // The upper-case row shows that the digest is compared without regard to case, the
  // trailing-space row that it is not trimmed. With size n - 1 = 99999 the digest is right and the
  // answer is still false, so the size counts on its own.
  const row rows[] = {
      {"same content", &content, dir.at("same.bin"), entry.SHA256, n, true},
      {"upper-case manifest digest", &content, dir.at("upper.bin"), upperDigest, n, true},
      {"one extra byte", &extra, dir.at("extra.bin"), entry.SHA256, n, false},
      {"one byte changed", &changed, dir.at("changed.bin"), entry.SHA256, n, false},
      {"right digest, wrong size", &content, dir.at("size.bin"), entry.SHA256, n - 1, false},
      {"digest with a trailing space", &content, dir.at("space.bin"), entry.SHA256 + " ", n, false},
      {"missing file", nullptr, missingPath, entry.SHA256, n, false},
      {"folder in place of the file", nullptr, dir.at("folder"), entry.SHA256, n, false},
  };
  for (const auto& r : rows) {
    if (r.fileContent != nullptr) writeFile(r.path, *r.fileContent);
    // A fresh copy for each row, so that one row's digest and size do not carry over to the next.
    updateFile e = entry;
    e.SHA256 = r.digest;
    e.Size = r.size;
    EXPECT_EQ(matches(r.path, e), r.expected) << r.why;
  }

  // An empty file with the empty file's digest matches only an entry of size 0, which the
  // contract never lets through.
  const std::string emptyPath = dir.at("empty.bin");
  writeFile(emptyPath, "");
  updateFile empty = entry;
  empty.SHA256 = sha256Hex("");
  empty.Size = 0;
  EXPECT_TRUE(matches(emptyPath, empty));
  // The digest still fits the empty file; the size alone now makes the match fail.
  empty.Size = 1;
  EXPECT_FALSE(matches(emptyPath, empty));
}

}  // namespace
}  // namespace updater
