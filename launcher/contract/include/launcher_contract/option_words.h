// The updater's option words: the parser accepts exactly these, and a launcher builds its
// command lines from them, so that neither side spells an option of its own.
#pragma once

#include <string>
#include <string_view>

namespace updater::option_word {

inline constexpr std::string_view kHealthToken = "health-token";
inline constexpr std::string_view kInstallDir = "install-dir";
inline constexpr std::string_view kManifest = "manifest";
inline constexpr std::string_view kRecover = "recover";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kSig = "sig";
inline constexpr std::string_view kStage = "stage";
inline constexpr std::string_view kVerifyOnly = "verify-only";
inline constexpr std::string_view kWaitPid = "wait-pid";

// The word as a command line carries it: "-" and the word.
inline std::string dashed(std::string_view word) {
  std::string option(1, '-');
  option.append(word);
  return option;
}

}  // namespace updater::option_word
