// What every call of the launcher kit returns: an error (empty on success, one message
// otherwise), or a value together with the error that prevented it. Portable C++17.
#pragma once

#include <string>
#include <utility>

namespace launcher_client {

struct [[nodiscard]] error {
  bool failed = false;
  std::string message;
  // The file or folder concerned does not exist (file, path or network path not found).
  bool notFound = false;

  explicit operator bool() const { return failed; }
};

inline error ok() { return {}; }
inline error fail(std::string message) {
  error e;
  e.failed = true;
  e.message = std::move(message);
  return e;
}

template <class T>
struct [[nodiscard]] result {
  T value{};
  error err;

  explicit operator bool() const { return !err.failed; }
};

}  // namespace launcher_client
