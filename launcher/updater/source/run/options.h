// The updater's command line. Options take one or two dashes; a text option's value
// follows "=" or is the next argument; options end at the first argument that is not
// one, or after "--".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_platform/error.h"

namespace updater {

// The repeatable -wait-pid list, in command-line order, duplicates kept.
struct multiIntFlag {
  std::vector<std::int32_t> Values;

  // Trims the text and appends it when it is a base-10 32-bit integer above 0;
  // otherwise "invalid pid: <text as given>".
  error Set(std::string_view text);
  // The values joined with ",".
  std::string String() const;
};

struct options {
  std::string Stage;
  std::string InstallDir;
  std::string Manifest;
  std::string Sig;
  std::string Restart;
  std::string HealthToken;
  bool VerifyOnly = false;
  bool Recover = false;  // only put back an interrupted update of InstallDir
  multiIntFlag WaitPID;
};

struct parseOutcome {
  enum class verdict { run, help, rejected } Verdict = verdict::run;
  options Options;
  std::string Message;  // the rejection's one-line message
};

parseOutcome parseCommandLine(const std::vector<std::string>& arguments);

// "Usage of <program>:" and one entry per option, sorted by name.
std::string usageText(std::string_view program);

// Go-style double-quoted text with escapes, as "%q" prints it.
std::string quoteText(std::string_view text);

}  // namespace updater
