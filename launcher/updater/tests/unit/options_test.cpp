#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"

namespace updater {
namespace {

using verdict = parseOutcome::verdict;

// Puts a program name in front, as in a real argument list. The parser has to skip that first
// element; read as an argument it would be a plain word and end the options at once.
parseOutcome parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "qel_vyn_updater.exe");
  return parseCommandLine(arguments);
}

TEST(OptionParsing, RejectsEachKindOfBadArgumentWithItsMessage) {
  struct row {
    std::vector<std::string> arguments;
    std::string message;
  };
  const row rows[] = {
      {{"---stage", "x"}, "bad flag syntax: ---stage"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=stage"}, "bad flag syntax: --=stage"},
      {{"-stage", "a", "-bogus", "b"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-Stage", "a"}, "flag provided but not defined: -Stage"},  // names are case-sensitive
      {{"-stage"}, "flag needs an argument: -stage"},
      {{"-manifest", "m", "--sig"}, "flag needs an argument: -sig"},
      {{"-wait-pid"}, "flag needs an argument: -wait-pid"},
      {{"-wait-pid", "0"}, "invalid value \"0\" for flag -wait-pid: invalid pid: 0"},
      {{"-wait-pid", "-5"}, "invalid value \"-5\" for flag -wait-pid: invalid pid: -5"},
      {{"-wait-pid=abc"}, "invalid value \"abc\" for flag -wait-pid: invalid pid: abc"},
      {{"--wait-pid", "2147483648"}, "invalid value \"2147483648\" for flag -wait-pid: invalid pid: 2147483648"},
      {{"-wait-pid", "1,2"}, "invalid value \"1,2\" for flag -wait-pid: invalid pid: 1,2"},
      {{"-wait-pid="}, "invalid value \"\" for flag -wait-pid: invalid pid: "},
      // %q escapes the value; the pid error keeps it as written.
      {{"-wait-pid", "4\"2\t"}, "invalid value \"4\\\"2\\t\" for flag -wait-pid: invalid pid: 4\"2\t"},
      {{"-verify-only=maybe"}, "invalid boolean value \"maybe\" for -verify-only: parse error"},
      {{"--verify-only="}, "invalid boolean value \"\" for -verify-only: parse error"},
      {{"-verify-only=yes"}, "invalid boolean value \"yes\" for -verify-only: parse error"},
  };
  for (const auto& r : rows) {
    const auto outcome = parse(r.arguments);
    EXPECT_EQ(outcome.Verdict, verdict::rejected) << r.message;
    EXPECT_EQ(outcome.Message, r.message);
  }
}

TEST(OptionParsing, HelpNamesRequestTheUsageWhereverTheyStandAmongOptions) {
  const std::vector<std::vector<std::string>> requests = {
      {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-help=1"}, {"-stage", "a", "-h", "-bogus"},
  };
  for (const auto& arguments : requests) {
    EXPECT_EQ(parse(arguments).Verdict, verdict::help) << arguments.front();
  }
  // The parser stops at the first fault, and after the end of the options nothing counts.
  EXPECT_EQ(parse({"-bogus", "-h"}).Verdict, verdict::rejected);
  EXPECT_EQ(parse({"--", "-h"}).Verdict, verdict::run);
  EXPECT_EQ(parse({"-stage", "-h"}).Options.Stage, "-h");
}

TEST(OptionParsing, UsageListsTheOptionsByNameWithTheirHelp) {
  const std::string expected =
      "Usage of C:\\Program Files\\QEL\\qel_vyn_updater.exe:\n"
      "  -health-token string\n"
      "    \tpost-update health token\n"
      "  -install-dir string\n"
      "    \tlauncher install directory\n"
      "  -manifest string\n"
      "    \tsigned launcher manifest\n"
      "  -recover\n"
      "    \tput back the files of an interrupted update of -install-dir, then exit\n"
      "  -restart string\n"
      "    \tlauncher executable to restart\n"
      "  -sig string\n"
      "    \tdetached signature\n"
      "  -stage string\n"
      "    \tstaged launcher update directory\n"
      "  -verify-only\n"
      "    \tverify signed launcher manifest/staged files without replacing anything\n"
      "  -wait-pid value\n"
      "    \tPID to wait for before replacing files; repeatable\n";
  EXPECT_EQ(usageText("C:\\Program Files\\QEL\\qel_vyn_updater.exe"), expected);
}

TEST(OptionParsing, ReadsEveryOptionInBothSpellingsAndKeepsValuesAsWritten) {
  const auto outcome =
      parse({"-stage", " stage dir ", "--install-dir=C:\\x=y", "-manifest", "-sig", "-sig=", "--restart", "",
             "-health-token", "\ttoken\n", "-wait-pid", " 42 ", "--wait-pid=+42"});
  ASSERT_EQ(outcome.Verdict, verdict::run) << outcome.Message;
  const options& o = outcome.Options;
  EXPECT_EQ(o.Stage, " stage dir ");
  EXPECT_EQ(o.InstallDir, "C:\\x=y");  // only the first "=" splits
  EXPECT_EQ(o.Manifest, "-sig");       // the next argument is the value even with a dash
  EXPECT_EQ(o.Sig, "");
  EXPECT_EQ(o.Restart, "");
  EXPECT_EQ(o.HealthToken, "\ttoken\n");
  EXPECT_FALSE(o.VerifyOnly);
  EXPECT_EQ(o.WaitPID.Values, (std::vector<std::int32_t>{42, 42}));
}

TEST(OptionParsing, OptionGivenTwiceKeepsTheLastValueButPidsAccumulate) {
  const auto outcome =
      parse({"-stage", "first", "--stage=second", "-wait-pid", "10", "-wait-pid=20", "--wait-pid", "10"});
  ASSERT_EQ(outcome.Verdict, verdict::run);
  EXPECT_EQ(outcome.Options.Stage, "second");
  EXPECT_EQ(outcome.Options.WaitPID.Values, (std::vector<std::int32_t>{10, 20, 10}));
  EXPECT_EQ(outcome.Options.WaitPID.String(), "10,20,10");
}

TEST(OptionParsing, VerifyOnlySwitchTakesOnlyTheListedWordsAfterEquals) {
  struct row {
    std::vector<std::string> arguments;
    bool on;
  };
  const row rows[] = {
      {{}, false},
      {{"-verify-only"}, true},
      {{"--verify-only"}, true},
      {{"-verify-only=1"}, true},
      {{"-verify-only=t"}, true},
      {{"-verify-only=T"}, true},
      {{"-verify-only=TRUE"}, true},
      {{"-verify-only=true"}, true},
      {{"-verify-only=True"}, true},
      {{"-verify-only=0"}, false},
      {{"-verify-only=f"}, false},
      {{"-verify-only=F"}, false},
      {{"-verify-only=FALSE"}, false},
      {{"-verify-only=false"}, false},
      {{"-verify-only=False"}, false},
      {{"-verify-only", "-verify-only=false"}, false},
  };
  for (const auto& r : rows) {
    const auto outcome = parse(r.arguments);
    ASSERT_EQ(outcome.Verdict, verdict::run) << outcome.Message;
    EXPECT_EQ(outcome.Options.VerifyOnly, r.on) << (r.arguments.empty() ? "(none)" : r.arguments.back());
    EXPECT_FALSE(outcome.Options.Recover);
  }
}

TEST(OptionParsing, RecoverIsASwitchOfItsOwn) {
  EXPECT_TRUE(parse({"-recover", "-install-dir", "d"}).Options.Recover);
  EXPECT_FALSE(parse({"-recover", "-install-dir", "d"}).Options.VerifyOnly);
  EXPECT_FALSE(parse({"--recover=false"}).Options.Recover);
  EXPECT_EQ(parse({"-recover=maybe"}).Message, "invalid boolean value \"maybe\" for -recover: parse error");
}

TEST(OptionParsing, SeparateWordAfterVerifyOnlyIsNotItsValueAndEndsTheOptions) {
  const auto outcome = parse({"-verify-only", "false", "-stage", "s"});
  ASSERT_EQ(outcome.Verdict, verdict::run);
  EXPECT_TRUE(outcome.Options.VerifyOnly);
  EXPECT_EQ(outcome.Options.Stage, "");
}

TEST(OptionParsing, OptionsEndAtTheFirstNonOptionAndIgnoreEverythingAfter) {
  struct row {
    const char* name;
    std::vector<std::string> arguments;
  };
  // In every row "-stage kept" comes first and the later options, good or bad, are ignored.
  const row rows[] = {
      {"plain word", {"-stage", "kept", "stage", "-stage", "lost", "-bogus"}},
      {"double dash", {"-stage", "kept", "--", "-stage", "lost", "---x"}},
      {"single dash", {"-stage", "kept", "-", "-stage", "lost", "-wait-pid", "0"}},
      {"empty argument", {"-stage", "kept", "", "-stage", "lost", "-wait-pid"}},
  };
  for (const auto& r : rows) {
    const auto outcome = parse(r.arguments);
    ASSERT_EQ(outcome.Verdict, verdict::run) << r.name << ": " << outcome.Message;
    EXPECT_EQ(outcome.Options.Stage, "kept") << r.name;
    EXPECT_TRUE(outcome.Options.WaitPID.Values.empty()) << r.name;
  }

  // A first argument that is not an option leaves everything unset.
  const auto none = parse({"update", "-stage", "s", "-manifest", "m", "-sig", "g"});
  ASSERT_EQ(none.Verdict, verdict::run);
  EXPECT_EQ(none.Options.Stage, "");
  EXPECT_EQ(none.Options.Manifest, "");
  EXPECT_EQ(none.Options.Sig, "");
}

TEST(WaitPidList, SetAcceptsTrimmedDecimalsAboveZeroWithinThe32BitRange) {
  struct row {
    std::string text;
    std::int32_t value;
  };
  const row accepted[] = {
      {"42", 42},
      {" 42 ", 42},
      {"+42", 42},
      {"\t\r\n42\v\f", 42},
      {"\xC2\xA0"
       "42"
       "\xE3\x80\x80",
       42},  // U+00A0 and U+3000 are white space too
      {"007", 7},
      {"1", 1},
      {"2147483647", 2147483647},
      {"+2147483647", 2147483647},
  };
  for (const auto& r : accepted) {
    multiIntFlag list;
    EXPECT_FALSE(list.Set(r.text)) << r.text;
    EXPECT_EQ(list.Values, std::vector<std::int32_t>{r.value}) << r.text;
  }
}

TEST(WaitPidList, SetRejectsAnythingElseNamingTheTextAsGiven) {
  const std::string rejected[] = {
      "0",    "-0",  "+0",  "-5",  "-2147483648", "2147483648", "4294967338", "99999999999999999999",
      "abc",  "1,2", "",    "  ",  "+",           "-",          "+-1",        "--1",
      "0x10", "1e3", "1.0", "4 2", "1_000",       "42abc",      " 0 ",        "\xD9\xA4\xD9\xA2",  // Arabic-Indic 42
  };
  for (const auto& text : rejected) {
    multiIntFlag list;
    list.Values = {9};
    const error e = list.Set(text);
    EXPECT_TRUE(e) << text;
    EXPECT_EQ(e.message, "invalid pid: " + text);
    EXPECT_EQ(list.Values, std::vector<std::int32_t>{9}) << "nothing appended for " << text;
  }
}

TEST(WaitPidList, StringJoinsInOrderWithCommasAndIsEmptyForNoValues) {
  multiIntFlag list;
  EXPECT_EQ(list.String(), "");
  // Set adds to what earlier calls stored, so three calls leave three values, the repeated 10
  // included.
  for (const char* text : {"10", "20", "10"}) ASSERT_FALSE(list.Set(text));
  EXPECT_EQ(list.String(), "10,20,10");
  list.Values = {2147483647};
  EXPECT_EQ(list.String(), "2147483647");
}

}  // namespace
}  // namespace updater
