// The error value every operation returns: empty on success, one message otherwise.
#pragma once

#include <string>
#include <utility>

namespace updater {

struct [[nodiscard]] error {
  bool failed = false;
  std::string message;
  // Set by file-system operations when the system said file, path or network path not found.
  bool notFound = false;
  // Set by file-system operations when another process held the file in a way that
  // usually passes in a moment (a sharing or lock violation, a file pending deletion, a
  // running program's image; EBUSY, ETXTBSY): worth trying again shortly. Never set for
  // a denial that comes from missing rights.
  bool busy = false;
  // Set by createExclusive when an entry already stands at the path.
  bool exists = false;
  // Set by file-system operations when the volume (or the user's quota) is full.
  bool noSpace = false;

  explicit operator bool() const { return failed; }
};

inline error ok() { return {}; }
inline error fail(std::string message) { return {true, std::move(message), false, false, false, false}; }

// A value or the error that prevented it.
template <class T>
struct [[nodiscard]] result {
  T value{};
  error err;

  explicit operator bool() const { return !err.failed; }
};

}  // namespace updater
