#include "trust/crypto.h"

#include <gcrypt.h>

namespace updater::crypto {
namespace {

void initialiseOnce() {
  static const bool initialised = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)initialised;
}

// The Ed25519 group order L, little-endian.
constexpr unsigned char kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S must be below L; the library does not check it.
bool scalarIsCanonical(const unsigned char* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kGroupOrder[i]) return true;
    if (s[i] > kGroupOrder[i]) return false;
  }
  return false;  // equal to L
}

struct sexpGuard {
  gcry_sexp_t value = nullptr;
  ~sexpGuard() { gcry_sexp_release(value); }
};

std::string tokenData(gcry_sexp_t from, const char* name) {
  sexpGuard token;
  token.value = gcry_sexp_find_token(from, name, 0);
  if (token.value == nullptr) return {};
  std::size_t length = 0;
  const char* data = gcry_sexp_nth_data(token.value, 1, &length);
  return data == nullptr ? std::string() : std::string(data, length);
}

error gcryptError(const char* what, gcry_error_t code) {
  return fail(std::string(what) + ": " + gcry_strerror(code));
}

}  // namespace

sha256Stream::~sha256Stream() {
  if (handle != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(handle));
}

void sha256Begin(sha256Stream& stream) {
  initialiseOnce();
  gcry_md_hd_t handle = nullptr;
  gcry_md_open(&handle, GCRY_MD_SHA256, 0);
  stream.handle = handle;
}

void sha256Update(sha256Stream& stream, const void* data, std::size_t length) {
  gcry_md_write(static_cast<gcry_md_hd_t>(stream.handle), data, length);
}

sha256Digest sha256Finish(sha256Stream& stream) {
  sha256Digest digest{};
  const unsigned char* value = gcry_md_read(static_cast<gcry_md_hd_t>(stream.handle), GCRY_MD_SHA256);
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = value[i];
  gcry_md_close(static_cast<gcry_md_hd_t>(stream.handle));
  stream.handle = nullptr;
  return digest;
}

sha256Digest sha256(std::string_view bytes) {
  initialiseOnce();
  sha256Digest digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  return digest;
}

std::string lowerHexDigits(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string lowerHexDigits(const sha256Digest& digest) {
  return lowerHexDigits(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool ed25519KeyIsUsable(std::string_view publicKey) {
  if (publicKey.size() != 32) return false;
  // The library aborts the process on a key whose y coordinate is below 2^192
  // (the identity, other small-order points, small off-curve values).
  const auto* k = reinterpret_cast<const unsigned char*>(publicKey.data());
  if ((k[31] & 0x7F) != 0) return true;
  for (int i = 24; i < 31; ++i) {
    if (k[i] != 0) return true;
  }
  return false;
}

bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  if (!ed25519KeyIsUsable(publicKey)) return false;
  if (!scalarIsCanonical(reinterpret_cast<const unsigned char*>(signature.data()) + 32)) return false;
  initialiseOnce();
  sexpGuard key;
  sexpGuard data;
  sexpGuard sig;
  if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()) != 0) {
    return false;
  }
  if (gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  if (gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

result<std::string> ed25519NewSeed() {
  initialiseOnce();
  std::string seed(32, '\0');
  gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
  return {std::move(seed), ok()};
}

result<std::string> ed25519PublicKey(std::string_view seed) {
  if (seed.size() != 32) return {{}, fail("private key seed must be 32 bytes")};
  initialiseOnce();
  sexpGuard keyParameters;
  if (auto code = gcry_sexp_build(&keyParameters.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                                  32, seed.data())) {
    return {{}, gcryptError("key", code)};
  }
  gcry_ctx_t context = nullptr;
  if (auto code = gcry_mpi_ec_new(&context, keyParameters.value, nullptr)) return {{}, gcryptError("key", code)};
  gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
  std::string publicKey;
  if (point != nullptr) {
    unsigned int bits = 0;
    const auto* bytes = static_cast<const unsigned char*>(gcry_mpi_get_opaque(point, &bits));
    if (bytes != nullptr) publicKey.assign(reinterpret_cast<const char*>(bytes), bits / 8);
    gcry_mpi_release(point);
  }
  gcry_ctx_release(context);
  if (publicKey.size() != 32) return {{}, fail("could not derive the public key")};
  return {std::move(publicKey), ok()};
}

result<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  auto publicKey = ed25519PublicKey(seed);
  if (!publicKey) return {{}, publicKey.err};
  sexpGuard key;
  sexpGuard data;
  sexpGuard sig;
  if (auto code = gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                                  32, publicKey.value.data(), 32, seed.data())) {
    return {{}, gcryptError("key", code)};
  }
  if (auto code = gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                                  static_cast<int>(message.size()), message.data())) {
    return {{}, gcryptError("data", code)};
  }
  if (auto code = gcry_pk_sign(&sig.value, data.value, key.value)) return {{}, gcryptError("sign", code)};
  std::string r = tokenData(sig.value, "r");
  std::string s = tokenData(sig.value, "s");
  if (r.size() != 32 || s.size() != 32) return {{}, fail("unexpected signature size")};
  return {r + s, ok()};
}

}  // namespace updater::crypto
