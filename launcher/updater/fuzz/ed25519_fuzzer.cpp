// crypto::ed25519Verify against libgcrypt's own gcry_pk_verify, and on arbitrary keys.
// The first input byte chooses:
// - even: a key pair from the next 32 bytes (the seed), then one byte position and one
//   XOR mask to change in the signature, then the message. The untouched signature must
//   verify and the changed one must not verify on another message. For such a key (a
//   point of the prime-order subgroup) the cofactorless check and gcry_pk_verify must
//   give the same verdict on the changed signature whenever S is below L.
// - odd: a 32-byte key, a 64-byte signature and the message, all as given. Any key must
//   be judged or refused without harm (the library aborts on some small keys).
#include <gcrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

using namespace updater;

namespace {

struct sexp {
  gcry_sexp_t value = nullptr;
  ~sexp() { gcry_sexp_release(value); }
};

bool scalarBelowGroupOrder(std::string_view signature) {
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (int i = 31; i >= 0; --i) {
    const auto s = static_cast<unsigned char>(signature[32 + static_cast<std::size_t>(i)]);
    if (s != kOrder[i]) return s < kOrder[i];
  }
  return false;
}

bool libraryVerdict(std::string_view key, std::string_view signature, std::string_view message) {
  sexp k, d, s;
  if (gcry_sexp_build(&k.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0 ||
      gcry_sexp_build(&d.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_sexp_build(&s.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  return gcry_pk_verify(s.value, d.value, k.value) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytesOf(data, size);
  if (input.empty()) return 0;
  const bool keyPair = (static_cast<unsigned char>(input[0]) & 1) == 0;

  if (!keyPair) {
    if (input.size() < 1 + 32 + 64) return 0;
    const std::string_view key = input.substr(1, 32);
    const std::string_view signature = input.substr(33, 64);
    const std::string_view message = input.substr(97);
    const bool verdict = crypto::ed25519Verify(key, signature, message);
    if (verdict) {
      fuzz::require(crypto::ed25519KeyIsUsable(key), "a refused key never verifies");
      fuzz::require(scalarBelowGroupOrder(signature), "S at or above L never verifies");
    }
    return 0;
  }

  if (input.size() < 1 + 32 + 2) return 0;
  const std::string seed(input.substr(1, 32));
  const auto position = static_cast<std::size_t>(static_cast<unsigned char>(input[33]) % 64);
  const auto mask = static_cast<unsigned char>(input[34]);
  const std::string message(input.substr(35));

  const auto key = crypto::ed25519PublicKey(seed);
  fuzz::require(static_cast<bool>(key), "a seed gives a key");
  const auto signed_ = crypto::ed25519Sign(seed, message);
  fuzz::require(static_cast<bool>(signed_), "a seed signs");
  const std::string& signature = signed_.value;
  fuzz::require(crypto::ed25519KeyIsUsable(key.value), "a derived key is usable");
  fuzz::require(crypto::ed25519Verify(key.value, signature, message), "a fresh signature verifies");
  fuzz::require(!crypto::ed25519Verify(key.value, signature, message + "."), "it does not verify another message");

  std::string changed = signature;
  changed[position] = static_cast<char>(static_cast<unsigned char>(changed[position]) ^ mask);
  const bool verdict = crypto::ed25519Verify(key.value, changed, message);
  if (mask != 0) fuzz::require(!verdict, "a changed signature does not verify");
  if (scalarBelowGroupOrder(changed)) {
    fuzz::require(verdict == libraryVerdict(key.value, changed, message), "same verdict as gcry_pk_verify");
  } else {
    fuzz::require(!verdict, "S at or above L is refused");
  }
  return 0;
}
