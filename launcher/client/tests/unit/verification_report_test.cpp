// The report line of a passed -verify-only run, read back into its fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_client/verification_report.h"

namespace launcher_client {
namespace {

TEST(VerificationReport, ReadsEveryFieldWhateverTheReleaseHolds) {
  struct row {
    std::string line;
    std::string release;
    std::int32_t sequence;
  };
  const std::string head = "[OK] launcher signed channel verified | updater=0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1";
  // The release is free text and may contain the separators themselves. It starts after the first
  // release label and runs up to the last sequence and key: in the fifth row it is "a | sequence=1
  // | key=b", and the sequence is 9. Its blanks are kept, as in " 2.0 beta ". The line may end in
  // LF, CRLF or nothing.
  const std::vector<row> rows = {
      {head + " | release=1.2.3 | sequence=7 | key=11a33412269c127f\n", "1.2.3", 7},
      {head + " | release=1.2.3 | sequence=7 | key=11a33412269c127f\r\n", "1.2.3", 7},
      {head + " | release=1.2.3 | sequence=7 | key=11a33412269c127f", "1.2.3", 7},
      {head + " | release= 2.0 beta  | sequence=2147483647 | key=11a33412269c127f\n", " 2.0 beta ", 2147483647},
      {head + " | release=a | sequence=1 | key=b | sequence=9 | key=11a33412269c127f\n", "a | sequence=1 | key=b", 9},
      {head + " | release= | release=x | sequence=3 | key=11a33412269c127f\n", " | release=x", 3},
  };
  for (const auto& r : rows) {
    const auto report = parseVerificationReport(r.line);
    // Stops the test here if there is no report, since the lines below dereference it.
    ASSERT_TRUE(report.has_value()) << r.line;
    EXPECT_EQ(report->UpdaterBuild, "0.8.0.47-047-HTTPS-REMOTE-ACCEPTANCE-V1");
    EXPECT_EQ(report->Release, r.release) << r.line;
    EXPECT_EQ(report->Sequence, r.sequence) << r.line;
    EXPECT_EQ(report->KeyID, "11a33412269c127f") << r.line;
  }
}

TEST(VerificationReport, RefusesWhatIsNotAReport) {
  const std::string head = "[OK] launcher signed channel verified | updater=build";
  for (const std::string& line : {
           std::string(), std::string("[ERROR] staged file invalid: core\n"),
           std::string("[ok] launcher signed channel verified | updater=build | release=1 | sequence=7 | key=k"),
           head + " | release=1 | sequence=7",                   // no key
           head + " | release=1 | key=k",                        // no sequence
           head + " | sequence=7 | key=k",                       // no release
           head + " | release=1 | sequence= | key=k",            // empty sequence
           head + " | release=1 | sequence=-7 | key=k",          // signed
           head + " | release=1 | sequence=0 | key=k",           // not a release sequence
           head + " | release=1 | sequence=2147483648 | key=k",  // beyond 32 bits
           head + " | release=1 | sequence=7x | key=k",
           head + " | release=1 | sequence=7 | key=",  // empty key
       }) {
    EXPECT_FALSE(parseVerificationReport(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace launcher_client
