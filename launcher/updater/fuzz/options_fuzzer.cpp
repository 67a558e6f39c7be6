// The command-line parser on untrusted arguments: the input is split into arguments at
// its NUL bytes and follows the program name. Accepted -wait-pid values are positive and
// survive their "," form; rejections carry a message; quoted text shows no control byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run/options.h"

using namespace updater;

namespace {

void requirePrintable(const std::string& quoted) {
  fuzz::require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "quoted text is in quotes");
  for (const char c : quoted) {
    const auto b = static_cast<unsigned char>(c);
    fuzz::require(b >= 0x20 && b != 0x7F, "quoted text holds no control byte");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytesOf(data, size);
  std::vector<std::string> arguments = {"qel_vyn_updater"};
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  const parseOutcome outcome = parseCommandLine(arguments);
  switch (outcome.Verdict) {
    case parseOutcome::verdict::rejected:
      fuzz::require(!outcome.Message.empty(), "a rejection carries a message");
      break;
    case parseOutcome::verdict::help: break;
    case parseOutcome::verdict::run: {
      const auto& pids = outcome.Options.WaitPID;
      for (const auto pid : pids.Values) fuzz::require(pid > 0, "accepted -wait-pid is positive");
      multiIntFlag again;
      const std::string joined = pids.String();
      std::size_t from = 0;
      while (!joined.empty() && from <= joined.size()) {
        const std::size_t comma = std::min(joined.find(',', from), joined.size());
        fuzz::require(!again.Set(joined.substr(from, comma - from)), "a listed -wait-pid parses again");
        from = comma + 1;
      }
      fuzz::require(again.Values == pids.Values, "the -wait-pid list survives its \",\" form");
      break;
    }
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) requirePrintable(quoteText(arguments[i]));
  return 0;
}
