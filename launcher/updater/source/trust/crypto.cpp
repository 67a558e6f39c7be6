#include "trust/crypto.h"

#include <gcrypt.h>

#include <cstring>
#include <utility>

#include "launcher_platform/random.h"

namespace updater::crypto {
namespace {

// The library's own initialisation (inside gcry_check_version) reads
// LIBGCRYPT_FORCE_FIPS_MODE and, on Linux, /proc/sys/crypto/fips_enabled, and may enter
// FIPS mode, which refuses Ed25519. Version 1.10 leaves that mode only when asked between
// its initialisation and the end of it: asked earlier, the environment still wins, and
// later the request is refused. Whether it worked is read back, not assumed.
error initialise() {
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
    return fail(std::string("cryptographic library ") + gcry_check_version(nullptr) + " is older than " GCRYPT_VERSION);
  }
  (void)gcry_control(GCRYCTL_NO_FIPS_MODE, 0);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  if (gcry_fips_mode_active()) return fail("cryptographic library is in FIPS mode");
  if (gcry_control(GCRYCTL_OPERATIONAL_P, 0) == 0) return fail("cryptographic library is not operational");
  return ok();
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

// A big number of the library, released with its holder.
struct number {
  gcry_mpi_t value = nullptr;
  number() : value(gcry_mpi_new(0)) {}
  explicit number(unsigned long small) : value(gcry_mpi_set_ui(nullptr, small)) {}
  // From at most 64 little-endian bytes (more give zero).
  number(const unsigned char* bytes, std::size_t length) : value(nullptr) {
    unsigned char bigEndian[64] = {};
    if (length > sizeof bigEndian) length = 0;
    for (std::size_t i = 0; i < length; ++i) bigEndian[length - 1 - i] = bytes[i];
    if (length == 0 || gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bigEndian, length, nullptr) != 0) {
      value = gcry_mpi_new(0);
    }
  }
  number(const number&) = delete;
  number& operator=(const number&) = delete;
  ~number() { gcry_mpi_release(value); }
};

// A curve point of the library in projective coordinates, released with its holder.
struct point {
  gcry_mpi_point_t value = nullptr;
  point() : value(gcry_mpi_point_new(0)) {}
  point(const number& x, const number& y, const number& z)
      : value(gcry_mpi_point_set(nullptr, x.value, y.value, z.value)) {}
  point(const point&) = delete;
  point& operator=(const point&) = delete;
  ~point() { gcry_mpi_point_release(value); }
};

// Edwards25519 as the library describes it: the field prime p, the curve constant d, the
// group order L and the base point B.
struct curve25519 {
  gcry_ctx_t context = nullptr;
  number prime;
  number d;
  number order;
  point base;
  curve25519() = default;
  curve25519(const curve25519&) = delete;
  curve25519& operator=(const curve25519&) = delete;
  ~curve25519() { gcry_ctx_release(context); }

  // 0, or the library's reason for refusing the curve.
  gcry_error_t load() {
    if (const gcry_error_t code = gcry_mpi_ec_new(&context, nullptr, "Ed25519")) return code;
    gcry_mpi_t p = gcry_mpi_ec_get_mpi("p", context, 1);
    gcry_mpi_t b = gcry_mpi_ec_get_mpi("b", context, 1);
    gcry_mpi_t n = gcry_mpi_ec_get_mpi("n", context, 1);
    gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", context, 1);
    const bool complete = p != nullptr && b != nullptr && n != nullptr && g != nullptr;
    if (p != nullptr) std::swap(prime.value, p);
    if (b != nullptr) std::swap(d.value, b);
    if (n != nullptr) std::swap(order.value, n);
    if (g != nullptr) std::swap(base.value, g);
    gcry_mpi_release(p);
    gcry_mpi_release(b);
    gcry_mpi_release(n);
    gcry_mpi_point_release(g);
    return complete ? 0 : gcry_error(GPG_ERR_NO_OBJ);
  }
};

void reduce(number& v, const curve25519& curve) { gcry_mpi_mod(v.value, v.value, curve.prime.value); }

// The affine coordinates of a point, both reduced modulo p.
bool affine(const point& p, const curve25519& curve, number& x, number& y) {
  if (gcry_mpi_ec_get_affine(x.value, y.value, p.value, curve.context) != 0) return false;
  reduce(x, curve);
  reduce(y, curve);
  return true;
}

// RFC 8032, 5.1.3: y below p, x from x^2 = (y^2 - 1) / (d y^2 + 1), which must have a
// root; x = 0 with the sign bit set is no encoding. Gives affine x and y, both reduced.
bool decodePoint(const curve25519& curve, const unsigned char* encoded, number& x, number& y) {
  unsigned char bytes[32];
  std::memcpy(bytes, encoded, 32);
  const bool sign = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7F;
  number decodedY(bytes, 32);
  std::swap(y.value, decodedY.value);
  const gcry_mpi_t p = curve.prime.value;
  if (gcry_mpi_cmp(y.value, p) >= 0) return false;

  number y2;
  gcry_mpi_mulm(y2.value, y.value, y.value, p);
  number u;  // y^2 - 1
  gcry_mpi_add(u.value, y2.value, p);
  gcry_mpi_sub_ui(u.value, u.value, 1);
  gcry_mpi_mod(u.value, u.value, p);
  number v;  // d y^2 + 1, never 0 since d is not a square
  gcry_mpi_mulm(v.value, curve.d.value, y2.value, p);
  gcry_mpi_add_ui(v.value, v.value, 1);
  gcry_mpi_mod(v.value, v.value, p);
  number w;  // u / v
  if (gcry_mpi_invm(w.value, v.value, p) == 0) return false;
  gcry_mpi_mulm(w.value, w.value, u.value, p);

  number exponent;  // (p + 3) / 8
  gcry_mpi_add_ui(exponent.value, p, 3);
  gcry_mpi_rshift(exponent.value, exponent.value, 3);
  gcry_mpi_powm(x.value, w.value, exponent.value, p);
  number square;
  gcry_mpi_mulm(square.value, x.value, x.value, p);
  if (gcry_mpi_cmp(square.value, w.value) != 0) {
    number minusW;
    gcry_mpi_sub(minusW.value, p, w.value);
    gcry_mpi_mod(minusW.value, minusW.value, p);
    if (gcry_mpi_cmp(square.value, minusW.value) != 0) return false;  // no root: not on the curve
    number rootOfMinusOne;                                            // 2^((p - 1) / 4)
    number two(2);
    gcry_mpi_sub_ui(exponent.value, p, 1);
    gcry_mpi_rshift(exponent.value, exponent.value, 2);
    gcry_mpi_powm(rootOfMinusOne.value, two.value, exponent.value, p);
    gcry_mpi_mulm(x.value, x.value, rootOfMinusOne.value, p);
  }
  const bool xIsZero = gcry_mpi_cmp_ui(x.value, 0) == 0;
  if (xIsZero && sign) return false;
  if (!xIsZero && (gcry_mpi_test_bit(x.value, 0) != 0) != sign) gcry_mpi_sub(x.value, p, x.value);
  return true;
}

// RFC 8032, 5.1.2: y little-endian, the low bit of x in the top bit.
bool encodePoint(const number& x, const number& y, unsigned char out[32]) {
  unsigned char bigEndian[32];
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian, sizeof bigEndian, &written, y.value) != 0) return false;
  std::memset(out, 0, 32);
  for (std::size_t i = 0; i < written; ++i) out[i] = bigEndian[written - 1 - i];
  if (gcry_mpi_test_bit(x.value, 0) != 0) out[31] = static_cast<unsigned char>(out[31] | 0x80);
  return true;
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

error gcryptError(const char* what, gcry_error_t code) { return fail(std::string(what) + ": " + gcry_strerror(code)); }

error refused(const char* what, gcry_error_t code) {
  return fail(std::string("cryptographic library refused ") + what + ": " + gcry_strerror(code));
}

}  // namespace

error ready() {
  static const error state = initialise();
  return state;
}

sha256Stream::~sha256Stream() {
  if (handle != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(handle));
}

error sha256Begin(sha256Stream& stream) {
  if (stream.handle != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(stream.handle));
  stream.handle = nullptr;
  if (auto e = ready()) return e;
  gcry_md_hd_t handle = nullptr;
  if (const gcry_error_t code = gcry_md_open(&handle, GCRY_MD_SHA256, 0)) return refused("SHA-256", code);
  stream.handle = handle;
  return ok();
}

void sha256Update(sha256Stream& stream, const void* data, std::size_t length) {
  if (stream.handle == nullptr) return;
  gcry_md_write(static_cast<gcry_md_hd_t>(stream.handle), data, length);
}

result<sha256Digest> sha256Finish(sha256Stream& stream) {
  if (stream.handle == nullptr) return {{}, fail("cryptographic library gave no SHA-256 computation")};
  const auto handle = static_cast<gcry_md_hd_t>(stream.handle);
  stream.handle = nullptr;
  const unsigned char* value = gcry_md_read(handle, GCRY_MD_SHA256);
  if (value == nullptr) {
    gcry_md_close(handle);
    return {{}, fail("cryptographic library gave no SHA-256 digest")};
  }
  sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = value[i];
  gcry_md_close(handle);
  return {digest, ok()};
}

sha256Digest sha256(std::string_view bytes) {
  (void)ready();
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
  // The library's own Ed25519 functions abort the process on a key whose y coordinate is
  // below 2^192 (the identity, other small-order points, small off-curve values). Such a
  // key is refused everywhere, also by ed25519Verify, which does not use those functions.
  const auto* k = reinterpret_cast<const unsigned char*>(publicKey.data());
  if ((k[31] & 0x7F) != 0) return true;
  for (int i = 24; i < 31; ++i) {
    if (k[i] != 0) return true;
  }
  return false;
}

// The check is computed here with the library's big numbers and curve points rather than
// with gcry_pk_verify, which multiplies the key by the unreduced 512-bit hash: for a key
// with a small-order component that gives a different verdict than [S]B - [k mod L]A.
result<signatureVerdict> ed25519Check(std::string_view publicKey, std::string_view signature,
                                      std::string_view message) {
  const result<signatureVerdict> kInvalid{signatureVerdict::invalid, ok()};
  if (publicKey.size() != 32 || signature.size() != 64) return kInvalid;
  if (!ed25519KeyIsUsable(publicKey)) return kInvalid;
  const auto* key = reinterpret_cast<const unsigned char*>(publicKey.data());
  const auto* r = reinterpret_cast<const unsigned char*>(signature.data());
  const auto* s = r + 32;
  if (!scalarIsCanonical(s)) return kInvalid;
  if (auto e = ready()) return {{}, e};

  curve25519 curve;
  if (const gcry_error_t code = curve.load()) return {{}, refused("the Ed25519 curve", code)};
  number x;
  number y;
  if (!decodePoint(curve, key, x, y)) return kInvalid;
  number one(1);
  point a(x, y, one);

  // k = SHA-512(R || A || message) mod L.
  gcry_md_hd_t md = nullptr;
  if (const gcry_error_t code = gcry_md_open(&md, GCRY_MD_SHA512, 0)) return {{}, refused("SHA-512", code)};
  gcry_md_write(md, r, 32);
  gcry_md_write(md, key, 32);
  gcry_md_write(md, message.data(), message.size());
  const unsigned char* hash = gcry_md_read(md, GCRY_MD_SHA512);
  if (hash == nullptr) {
    gcry_md_close(md);
    return {{}, fail("cryptographic library gave no SHA-512 digest")};
  }
  number k(hash, 64);
  gcry_md_close(md);
  gcry_mpi_mod(k.value, k.value, curve.order.value);

  // [S]B + (-[k]A), the negation taken on the affine x coordinate.
  number scalar(s, 32);
  point sb;
  gcry_mpi_ec_mul(sb.value, scalar.value, curve.base.value, curve.context);
  point ka;
  gcry_mpi_ec_mul(ka.value, k.value, a.value, curve.context);
  number kx;
  number ky;
  if (!affine(ka, curve, kx, ky)) return kInvalid;
  gcry_mpi_sub(kx.value, curve.prime.value, kx.value);
  reduce(kx, curve);
  point minusKa(kx, ky, one);
  point sum;
  gcry_mpi_ec_add(sum.value, sb.value, minusKa.value, curve.context);

  number sx;
  number sy;
  if (!affine(sum, curve, sx, sy)) return kInvalid;
  unsigned char encoded[32];
  if (!encodePoint(sx, sy, encoded)) return kInvalid;
  return {std::memcmp(encoded, r, 32) == 0 ? signatureVerdict::valid : signatureVerdict::invalid, ok()};
}

bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
  const auto checked = ed25519Check(publicKey, signature, message);
  return checked && checked.value == signatureVerdict::valid;
}

// The seed comes from the system's generator, not the library's: on Windows the library
// seeds its own by walking every handle of every process in the system, which is slow on
// a busy machine and kills the wine 8.0 server outright when a process that has no
// handle yet is being started beside it.
result<std::string> ed25519NewSeed() { return platform::randomBytes(32); }

result<std::string> ed25519PublicKey(std::string_view seed) {
  if (seed.size() != 32) return {{}, fail("private key seed must be 32 bytes")};
  if (auto e = ready()) return {{}, e};
  sexpGuard keyParameters;
  if (auto code = gcry_sexp_build(&keyParameters.value, nullptr,
                                  "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", 32, seed.data())) {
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
  // The library keeps the lengths inside its S-expressions in 16 bits and aborts the
  // process when the message it wraps into one (with data of its own) goes past that.
  if (message.size() > kLongestSignableMessage) {
    return {{},
            fail("message too long to sign: " + std::to_string(message.size()) + " bytes, at most " +
                 std::to_string(kLongestSignableMessage))};
  }
  auto publicKey = ed25519PublicKey(seed);
  if (!publicKey) return {{}, publicKey.err};
  sexpGuard key;
  sexpGuard data;
  sexpGuard sig;
  if (auto code =
          gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                          publicKey.value.data(), 32, seed.data())) {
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
