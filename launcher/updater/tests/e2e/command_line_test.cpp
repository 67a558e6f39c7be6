// The updater's command line, argument rules and their exit statuses, run for real.
#include "e2e/e2e_support.h"

namespace updater::testing {
namespace {

// Without -install-dir the log is looked for in the layout of the child's working directory, which
// is the scratch folder. The whole list of messages is compared, so a second line would fail the
// test as well.
TEST(CommandLine, NoArgumentsLogsUnderTheWorkingDirectory) {
  scratchDir dir;
  const auto outcome = runChild(updaterPath(), {}, dir.at(""));
  EXPECT_EQ(outcome.exitCode, exit_status::kArguments);
  EXPECT_EQ(
      logMessages(layoutOf(dir.at()).Log),
      std::vector<std::string>{std::string("[ERROR] missing required verification arguments updater=") + kIdentity});
  EXPECT_EQ(outcome.standardOutput, "");
}

// The rows also fix the order of the rules: the verification arguments come first, then restart
// and health token, and the token's form last. Each token row therefore starts from `full`, which
// meets the earlier rules.
TEST(CommandLine, ArgumentRulesEndTheRunWithTheirLines) {
  struct row {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string verification = std::string("[ERROR] missing required verification arguments updater=") + kIdentity;
  const std::string install = std::string("[ERROR] missing required install/restart arguments updater=") + kIdentity;
  const std::string token = std::string("[ERROR] invalid health token updater=") + kIdentity;
  const std::vector<std::string> full = {"-stage", "s", "-manifest", "m", "-sig", "g", "-restart", "r"};
  auto with = [&](std::vector<std::string> extra) {
    auto arguments = full;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  // Blank counts as missing, whether it is spaces, a tab or the no-break space U+00A0, written
  // here as its two UTF-8 bytes. A blank token thus gets the install message and not the one for
  // an invalid token.
  const row rows[] = {
      {{"-stage", " \t ", "-manifest", "m", "-sig", "g"}, verification},
      {{"-stage", "s", "-sig", "g"}, verification},
      {{"-stage", "s", "-manifest", "m", "-sig", "\xC2\xA0"}, verification},
      // The options end at the first word that is not one.
      {{"word", "-stage", "s", "-manifest", "m", "-sig", "g"}, verification},
      {with({}), install},
      {with({"-health-token", "  "}), install},
      {with({"-health-token", "a/b"}), token},
      {with({"-health-token", "a\\b"}), token},
      {with({"-health-token", "c:x"}), token},
      {with({"-health-token", ".."}), token},
      {with({"-health-token", "line\nbreak"}), token},
      // Names Windows cannot give the marker file: devices, reserved characters, a blank or dot at the end.
      {with({"-health-token", "CON"}), token},
      {with({"-health-token", "nul.txt"}), token},
      {with({"-health-token", "Lpt9.ok"}), token},
      {with({"-health-token", "a|b"}), token},
      {with({"-health-token", "what?"}), token},
      {with({"-health-token", "tok "}), token},
      {with({"-health-token", "tok."}), token},
  };
  for (const auto& r : rows) {
    // A fresh folder for each row keeps the log to the lines of that one run.
    scratchDir dir;
    auto arguments = r.arguments;
    // The install folder goes in front because options end at the first plain word: behind "word"
    // it would not be read, and the log would not be in "inst".
    arguments.insert(arguments.begin(), {"-install-dir", dir.at("inst")});
    const auto outcome = runChild(updaterPath(), arguments, dir.at(""));
    EXPECT_EQ(outcome.exitCode, exit_status::kArguments) << r.message;
    // After the insertion, index 3 is the row's own second word, so each row needs at least two
    // words.
    EXPECT_EQ(logMessages(layoutOf(dir.at("inst")).Log), std::vector<std::string>{r.message}) << arguments[3];
  }
}

// These errors arise while the options are read, before the argument rules of the test above
// apply.
TEST(CommandLine, ParserErrorsGoToStandardErrorAndTouchNoLog) {
  struct row {
    std::vector<std::string> arguments;
    std::string firstLine;
    int status;
  };
  // 2147483648 is one more than the largest signed 32-bit number. The rows also cover two dashes
  // and a value joined by "=".
  const row rows[] = {
      {{"-wait-pid", "0"}, "invalid value \"0\" for flag -wait-pid: invalid pid: 0", exit_status::kArguments},
      {{"--wait-pid=-5"}, "invalid value \"-5\" for flag -wait-pid: invalid pid: -5", exit_status::kArguments},
      {{"-wait-pid", "2147483648"},
       "invalid value \"2147483648\" for flag -wait-pid: invalid pid: 2147483648",
       exit_status::kArguments},
      {{"-wait-pid", "1,2"}, "invalid value \"1,2\" for flag -wait-pid: invalid pid: 1,2", exit_status::kArguments},
      {{"-nope"}, "flag provided but not defined: -nope", exit_status::kArguments},
      {{"---stage"}, "bad flag syntax: ---stage", exit_status::kArguments},
      {{"-stage"}, "flag needs an argument: -stage", exit_status::kArguments},
      {{"-verify-only=yes"}, "invalid boolean value \"yes\" for -verify-only: parse error", exit_status::kArguments},
  };
  for (const auto& r : rows) {
    scratchDir dir;
    auto arguments = r.arguments;
    arguments.insert(arguments.begin(), {"-install-dir", dir.at("inst")});
    const auto outcome = runChild(updaterPath(), arguments, dir.at(""));
    EXPECT_EQ(outcome.exitCode, r.status) << r.firstLine;
    // Only the first line is compared in full; the usage text that must follow is recognised by
    // its opening words.
    EXPECT_EQ(outcome.standardError.substr(0, outcome.standardError.find('\n')), r.firstLine);
    EXPECT_NE(outcome.standardError.find("\nUsage of "), std::string::npos);
    // The folder was named ahead of the faulty option, and still the run must not create it.
    EXPECT_FALSE(exists(dir.at("inst"))) << r.firstLine;
  }
}

// No install folder is given, so anything written would land under the working directory. The
// check after the loop covers the three runs together.
TEST(CommandLine, HelpPrintsUsageAndSucceeds) {
  scratchDir dir;
  for (const std::string option : {"-h", "--help", "-help"}) {
    const auto outcome = runChild(updaterPath(), {option}, dir.at(""));
    EXPECT_EQ(outcome.exitCode, exit_status::kSuccess);
    // A find at position 0 means the usage text opens the output, with no error line before it as
    // in the parser's refusals.
    EXPECT_EQ(outcome.standardError.rfind("Usage of ", 0), 0u);
    EXPECT_NE(
        outcome.standardError.find("  -wait-pid value\n    \tPID to wait for before replacing files; repeatable\n"),
        std::string::npos);
  }
  EXPECT_FALSE(exists(layoutOf(dir.at()).Updates));
}

}  // namespace
}  // namespace updater::testing
