/*
 * Builds message text by replacing each %s, %d, %v or %x with the next argument, already text, so
 * the four verbs act alike.
 */
#include "launcher_platform/format.h"

#include <cstdio>

namespace updater {

namespace {

template <class Arguments>
std::string formatWith(std::string_view format, const Arguments& args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char verb = format[i + 1];
      if (verb == 's' || verb == 'd' || verb == 'v' || verb == 'x') {
        // With no arguments left the verb is dropped, and surplus arguments are ignored: "%s: %d"
        // with only "a" gives "a: ". Other pairs stay as written, so "100%%" keeps both signs.
        if (next != args.end()) out.append(*next++);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> args) {
  return formatWith(format, args);
}

std::string formatMessage(std::string_view format, const std::vector<std::string>& args) {
  return formatWith(format, args);
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

std::string lowerHex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace updater
