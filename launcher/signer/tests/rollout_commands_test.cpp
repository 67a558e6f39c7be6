// The key holder's roll-out commands on a real site folder: each signs the channel's
// pointer again and changes nothing else (revert adds one release folder), refuses what
// installs would refuse, and advance judges the attempt reports that launchers forwarded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher_client/last_attempt.h"
#include "scratch.h"
#include "signer_run.h"
#include "trust/crypto.h"
#include "trust/manifest.h"
#include "trust/release_pointer.h"
#include "trust/rollout.h"
#include "trust/signature.h"
#include "update_signer/key_file.h"
#include "update_signer/pointer_writer.h"
#include "update_signer/rollout_commands.h"
#include "update_signer/rollout_schedule.h"

namespace updater::tools_test {
namespace {

namespace fs = std::filesystem;

// Runs the signer's commands inside the test program on a site folder in a scratch directory, then
// reads the signed pointer back and compares it with the one before. publish() puts a release on
// the channel, pointer() checks and parses what the channel then holds, and resign() wraps a
// command in two treeOf() snapshots. A channel needs a publish() before a roll-out command has
// something to work on. Within a test the pointer one step leaves is mostly the input of the next,
// so the order of the steps matters.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(folder))) {
    if (entry.is_regular_file()) {
      // The key is the path below `folder` with forward slashes on every platform, so callers can
      // look up "stable/latest.json" by name. Folders without files leave no entry.
      tree[fs::relative(entry.path(), fs::path(folder)).generic_string()] = readText(utf8Path(entry.path()));
    }
  }
  return tree;
}

// Whole Unix seconds, so that times can be subtracted. The parse result is not checked here: pass
// times from a pointer that validatePointer has accepted.
std::int64_t secondsOf(const std::string& utc) { return parseUtcTime(utc).value.unixSeconds; }

class RolloutCommands : public ::testing::Test {
 protected:
  scratchDir dir;
  // pointer() verifies with builtInKey(), so this file has to hold the private half of that key; a
  // pointer signed with another one fails the signature check there.
  const std::string key = platform::joinPath({programDirectory(), "development_private_key.TESTS_AND_DEMO_ONLY.json"});
  const std::string otherKey = dir / "other_key.json";
  const std::string site = dir / "site";
  const std::string channelDir = dir / "site/stable";

  void SetUp() override {
    auto other = signer::keyFromSeed(std::string(32, '\x42'));
    ASSERT_TRUE(other) << other.err.message;
    ASSERT_FALSE(signer::writeKeyFile(otherKey, other.value));
  }

  // Publishes release "<sequence>.0" of four files that name the sequence.
  void publish(int sequence) {
    const std::string folder = dir / ("r" + std::to_string(sequence));
    ASSERT_FALSE(platform::makeDirectories(folder, 0755));
    for (std::string_view name : requiredTargets) {
      writeText(platform::joinPath({folder, name}),
                "sequence " + std::to_string(sequence) + " of " + std::string(name));
    }
    const std::string manifest = folder + "/manifest.json";
    // The three commands feed each other: the manifest describes the folder's files, sign covers
    // the manifest's bytes, and publish takes both along with the files. For sequence 3 the
    // release is "3.0".
    ASSERT_EQ(signerRun({"manifest", "--key-file", key, std::to_string(sequence) + ".0", std::to_string(sequence),
                         folder, manifest})
                  .status,
              0);
    ASSERT_EQ(signerRun({"sign", key, manifest, folder + "/manifest.sig"}).status, signer::kExitOk);
    const run published = signerRun({"publish", key, manifest, folder + "/manifest.sig", folder, site, "stable"});
    ASSERT_EQ(published.status, signer::kExitOk) << published.err;
  }

  // Uses EXPECT, not ASSERT: gtest's fatal assertions return without a value, which does not
  // compile in a method that returns one.
  releasePointer pointer() const {
    const std::string bytes = readText(channelDir + "/latest.json");
    // The signature covers the raw bytes, so it is checked on the text as read; a pointer parsed
    // and written again could differ in its bytes.
    EXPECT_FALSE(verifySignature(bytes, readText(channelDir + "/latest.sig"), builtInKey()));
    auto parsed = parsePointer(bytes);
    EXPECT_TRUE(parsed) << parsed.err.message;
    EXPECT_FALSE(validatePointer(parsed.value));
    return parsed.value;
  }

  // Runs a command and checks that it changed the pointer's two files at most, and left
  // no temporary file.
  run resign(const std::vector<std::string>& words) {
    std::map<std::string, std::string> before = treeOf(site);
    const run ran = signerRun(words);
    std::map<std::string, std::string> after = treeOf(site);
    for (const auto& [path, bytes] : after) EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
    // Erasing a name that is not in the map does nothing, so this also works for a channel without
    // a pointer. What remains must be equal: a file added, removed or rewritten fails.
    for (auto* tree : {&before, &after}) {
      tree->erase("stable/latest.json");
      tree->erase("stable/latest.sig");
    }
    EXPECT_EQ(after, before) << words[0] << " changed more than the pointer";
    return ran;
  }
};

TEST_F(RolloutCommands, RolloutStagesTheReleaseFromNowUnderANewSaltInAVersionTwoPointer) {
  publish(3);
  const releasePointer plain = pointer();
  EXPECT_EQ(plain.PointerVersion, 1);
  EXPECT_FALSE(plain.HasRollout);

  // Options after the arguments, as before them.
  const std::int64_t before = platform::wallClockNow().unixSeconds;
  // The clock readings around the command bracket the start of the first stage, so the checks on
  // it need no tolerance, however slow the run is.
  const run rolled = resign({"rollout", key, site, "stable", "--stages", "0h:1,24h:10,72h:50,168h:100"});
  const std::int64_t after = platform::wallClockNow().unixSeconds;
  ASSERT_EQ(rolled.status, signer::kExitOk) << rolled.err;
  const releasePointer staged = pointer();
  EXPECT_EQ(staged.PointerVersion, kRolloutPointerVersion);
  ASSERT_TRUE(staged.HasRollout);
  EXPECT_FALSE(staged.Rollout.Halted);
  EXPECT_EQ(staged.Rollout.Salt.size(), 16u);
  EXPECT_EQ(staged.RequiredBelow, 0);
  ASSERT_EQ(staged.Rollout.Stages.size(), 4u);
  const std::int64_t start = secondsOf(staged.Rollout.Stages[0].At);
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  // Offsets in seconds from the first stage: 24h is 86400, 72h is 259200 and 168h is 604800.
  // Measured against `start`, they come out exact.
  const std::pair<std::int64_t, std::int32_t> expected[] = {
      {0, 1}, {24 * 3600, 10}, {72 * 3600, 50}, {168 * 3600, 100}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(secondsOf(staged.Rollout.Stages[i].At) - start, expected[i].first) << i;
    EXPECT_EQ(staged.Rollout.Stages[i].Percent, expected[i].second) << i;
  }
  // Only the roll-out and the times changed.
  releasePointer same = staged;
  // Putting these fields back and comparing the whole text catches a change in a field that no
  // check above looks at.
  same.PointerVersion = plain.PointerVersion;
  // The Rollout member stays filled; with this flag off pointerText must leave it out, or the
  // texts below would differ.
  same.HasRollout = false;
  same.IssuedAt = plain.IssuedAt;
  same.ExpiresAt = plain.ExpiresAt;
  EXPECT_EQ(signer::pointerText(same).value, signer::pointerText(plain).value);
  EXPECT_NE(rolled.out.find("rolled out release 3.0 (sequence 3)"), std::string::npos) << rolled.out;

  // A new schedule for the same release keeps its salt, so that installs in the share
  // stay in; the floor is set, kept, and taken away with 0.
  ASSERT_EQ(resign({"rollout", "--stages", "0:5,2d:100", "--required-below", "2", key, site, "stable"}).status,
            signer::kExitOk);
  releasePointer again = pointer();
  EXPECT_EQ(again.Rollout.Salt, staged.Rollout.Salt);
  EXPECT_EQ(again.RequiredBelow, 2);
  ASSERT_EQ(again.Rollout.Stages.size(), 2u);
  EXPECT_EQ(again.Rollout.Stages[0].Percent, 5);
  ASSERT_EQ(resign({"rollout", "--stages", "0h:10", key, site, "stable"}).status, signer::kExitOk);
  EXPECT_EQ(pointer().RequiredBelow, 2);
  ASSERT_EQ(resign({"rollout", "--stages", "0h:10", "--required-below", "0", key, site, "stable"}).status,
            signer::kExitOk);
  EXPECT_EQ(pointer().RequiredBelow, 0);

  // The next release starts for every install at once, as before roll-outs; its own
  // roll-out gets a salt of its own.
  publish(4);
  EXPECT_FALSE(pointer().HasRollout);
  EXPECT_EQ(pointer().PointerVersion, 1);
  ASSERT_EQ(resign({"rollout", "--stages", "0h:1", key, site, "stable"}).status, signer::kExitOk);
  // The salt follows the release, not the channel: kept for sequence 3 above, new for sequence 4.
  EXPECT_NE(pointer().Rollout.Salt, staged.Rollout.Salt);
}

TEST_F(RolloutCommands, StagesThatDoNotRiseAndOtherRefusalsLeaveThePointerAsItWas) {
  publish(3);
  // The baseline for the whole table. None of the cases may sign, so they all start from the same
  // pointer.
  const std::string pointerBytes = readText(channelDir + "/latest.json");
  struct refusalCase {
    std::vector<std::string> words;
    int status;
    const char* message;
  };
  // A stage must come later and reach a larger share than the one before. "0h:10,24h:10" rises in
  // time but stays at 10, "24h:10,0h:50" rises in share but goes back in time, and "0h:10,0h:50"
  // has two stages at one time. The trailing comma in "0h:1," makes a last stage with nothing in
  // it, hence no ":". Words wrong in themselves end with the usage status; a floor of 4 over
  // sequence 3, a foreign key or a channel without a pointer depends on the site and ends with the
  // failed status.
  const refusalCase cases[] = {
      {{"rollout", key, site, "stable"}, signer::kExitUsage, "rollout needs --stages"},
      {{"rollout", "--stages", "0h:10,24h:10", key, site, "stable"},
       signer::kExitUsage,
       "does not come after the stage before it"},
      {{"rollout", "--stages", "24h:10,0h:50", key, site, "stable"},
       signer::kExitUsage,
       "does not come after the stage before it"},
      {{"rollout", "--stages", "0h:50,24h:10", key, site, "stable"},
       signer::kExitUsage,
       "does not come after the stage before it"},
      {{"rollout", "--stages", "0h:10,0h:50", key, site, "stable"},
       signer::kExitUsage,
       "does not come after the stage before it"},
      {{"rollout", "--stages", "0h:101", key, site, "stable"}, signer::kExitUsage, "is not a share from 0 to 100"},
      {{"rollout", "--stages", "-1h:10", key, site, "stable"}, signer::kExitUsage, "is not a time from now"},
      {{"rollout", "--stages", "1w:10", key, site, "stable"}, signer::kExitUsage, "is not a time from now"},
      {{"rollout", "--stages", "0h10", key, site, "stable"}, signer::kExitUsage, "has no \":\""},
      {{"rollout", "--stages", "0h:1,", key, site, "stable"}, signer::kExitUsage, "has no \":\""},
      {{"rollout", "--stages", "0h:1", "--stages", "0h:2", key, site, "stable"},
       signer::kExitUsage,
       "--stages is given twice"},
      {{"rollout", "--stages", "0h:1", "--required-below", "4", key, site, "stable"},
       signer::kExitFailed,
       "is above the release's sequence 3"},
      {{"rollout", "--stages", "0h:1", "--required-below", "x", key, site, "stable"},
       signer::kExitUsage,
       "--required-below: "},
      {{"rollout", "--stages", "0h:1", otherKey, site, "stable"}, signer::kExitFailed, "is not signed by this key"},
      {{"rollout", "--stages", "0h:1", key, site, "beta"}, signer::kExitFailed, "has no pointer"},
      {{"rollout", "--stages", "0h:1", key, site, "../stable"}, signer::kExitUsage, "plain folder name"},
      {{"halt", otherKey, site, "stable"}, signer::kExitFailed, "is not signed by this key"},
      {{"resume", key, site, "stable"}, signer::kExitFailed, "nothing to resume"},
      {{"advance", "--max-failures", "5", key, site, "stable"}, signer::kExitUsage, "advance needs --outcomes"},
      {{"advance", "--outcomes", dir / "none.jsonl", key, site, "stable"},
       signer::kExitUsage,
       "advance needs --max-failures"},
      {{"advance", "--outcomes", dir / "none.jsonl", "--max-failures", "5", key, site, "stable"},
       1,
       "nothing to advance"},
      {{"revert", key, site, "stable"}, signer::kExitUsage, "revert needs --to"},
      {{"revert", "--to", "3", key, site, "stable"},
       signer::kExitFailed,
       "is not below the channel's current sequence 3"},
      {{"revert", "--to", "2", key, site, "stable"}, signer::kExitFailed, "refusing to revert: "},
  };
  for (const refusalCase& c : cases) {
    // signerRun, not resign(), because here the pointer must stay too; the byte comparison below
    // checks that.
    const run refused = signerRun(c.words);
    EXPECT_EQ(refused.status, c.status) << c.message << "\n" << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(readText(channelDir + "/latest.json"), pointerBytes) << c.message;
  }
  // What the signer would sign, it checks as installs do: stages must rise.
  releasePointer falling = pointer();
  // Version, flag and a salt of 16 characters are set as a staged pointer has them, so that the
  // stages are what is left to refuse.
  falling.PointerVersion = kRolloutPointerVersion;
  falling.HasRollout = true;
  falling.Rollout.Salt = "3f9a0c41d2e87b65";
  falling.Rollout.Stages = {{"2026-12-17T00:00:00Z", 10}, {"2026-12-16T00:00:00Z", 50}};
  auto text = signer::pointerText(falling);
  EXPECT_FALSE(text);
  EXPECT_NE(text.err.message.find("do not rise in time and share"), std::string::npos) << text.err.message;
}

TEST_F(RolloutCommands, HaltStopsAnyReleaseAndResumeLetsItsRolloutGoOn) {
  publish(3);
  const releasePointer published = pointer();
  // A release for every install is halted as it stands: all at once, halted.
  const run halted = resign({"halt", key, site, "stable"});
  ASSERT_EQ(halted.status, signer::kExitOk) << halted.err;
  releasePointer stopped = pointer();
  // Signed again within the same second, it is still issued after the pointer it
  // replaces: a launcher that saw the halt refuses the earlier pointer as a replay.
  EXPECT_GT(secondsOf(stopped.IssuedAt), secondsOf(published.IssuedAt));
  ASSERT_TRUE(stopped.HasRollout);
  EXPECT_TRUE(stopped.Rollout.Halted);
  // The plain release had no stages, so the halt writes one of 100 %; the resume below then has a
  // schedule to go on with.
  ASSERT_EQ(stopped.Rollout.Stages.size(), 1u);
  EXPECT_EQ(stopped.Rollout.Stages[0].Percent, 100);
  EXPECT_NE(halted.out.find("halted the roll-out of release 3.0 (sequence 3)"), std::string::npos) << halted.out;
  // Again: nothing to sign.
  const std::string bytes = readText(channelDir + "/latest.json");
  // A pointer signed again would carry a later IssuedAt, so equal bytes below show that this
  // second halt signed nothing although it ended well.
  const run twice = signerRun({"halt", key, site, "stable"});
  EXPECT_EQ(twice.status, signer::kExitOk);
  EXPECT_NE(twice.out.find("halted already"), std::string::npos) << twice.out;
  EXPECT_EQ(readText(channelDir + "/latest.json"), bytes);

  const run resumed = resign({"resume", "--expires-in", "2d", key, site, "stable"});
  ASSERT_EQ(resumed.status, signer::kExitOk) << resumed.err;
  releasePointer going = pointer();
  EXPECT_GT(secondsOf(going.IssuedAt), secondsOf(stopped.IssuedAt));
  EXPECT_FALSE(going.Rollout.Halted);
  EXPECT_EQ(going.Rollout.Salt, stopped.Rollout.Salt);
  EXPECT_EQ(going.Rollout.Stages[0].At, stopped.Rollout.Stages[0].At);
  EXPECT_EQ(secondsOf(going.ExpiresAt) - secondsOf(going.IssuedAt), 2 * 86400);
  EXPECT_NE(resumed.out.find("rolled out to 100 %"), std::string::npos) << resumed.out;
  // After a resume the roll-out is still in the pointer, so repeating it changes nothing, unlike
  // the "nothing to resume" refusal for a release without one.
  EXPECT_NE(signerRun({"resume", key, site, "stable"}).out.find("is not halted; nothing changed"), std::string::npos);

  // A staged release keeps its schedule through a halt.
  ASSERT_EQ(resign({"rollout", "--stages", "0h:1,24h:10", key, site, "stable"}).status, signer::kExitOk);
  const releasePointer staged = pointer();
  ASSERT_EQ(resign({"halt", key, site, "stable"}).status, signer::kExitOk);
  const releasePointer stagedHalted = pointer();
  EXPECT_TRUE(stagedHalted.Rollout.Halted);
  EXPECT_EQ(stagedHalted.Rollout.Stages.size(), 2u);
  EXPECT_EQ(stagedHalted.Rollout.Stages[1].At, staged.Rollout.Stages[1].At);
  EXPECT_EQ(stagedHalted.Rollout.Salt, staged.Rollout.Salt);
}

// A report as the kit makes it, for `sequence` on `channel` ("" for none).
std::string report(int sequence, std::optional<int> status, const std::string& channel = "stable",
                   std::optional<std::int64_t> launcherExit = std::nullopt, bool recover = false) {
  launcher_client::lastAttempt attempt;
  attempt.Mode = recover ? launcher_client::attemptMode::recover : launcher_client::attemptMode::apply;
  attempt.StartedAt = "2026-12-16T11:00:00Z";
  // End time and status are set together. Without a status the report is of a run that has no end,
  // which advance lists as not ended.
  if (status) {
    attempt.EndedAt = "2026-12-16T11:00:21Z";
    attempt.Status = status;
  }
  attempt.Release = std::to_string(sequence) + ".0";
  attempt.Sequence = sequence;
  attempt.LauncherExitCode = launcherExit;
  attempt.Channel = channel;
  attempt.RolloutPercent = 1;
  return launcher_client::attemptReport(attempt) + "\n";
}

std::string reports(int count, int sequence, std::optional<int> status, std::optional<std::int64_t> launcherExit = {}) {
  std::string text;
  // The copies are identical, so this relies on advance counting lines without merging equal ones:
  // reports(12, 3, 0) counts as 12 attempts.
  for (int i = 0; i < count; ++i) text += report(sequence, status, "stable", launcherExit);
  return text;
}

TEST_F(RolloutCommands, AdvanceWidensHaltsOrLeavesTheRolloutByTheFailuresItCounts) {
  publish(3);
  ASSERT_EQ(signerRun({"rollout", "--stages", "0h:1,24h:10,72h:50,168h:100", key, site, "stable"}).status,
            signer::kExitOk);
  const releasePointer staged = pointer();
  // Beside the site, not in it, so that resign() does not take the report file for a change.
  const std::string outcomes = dir / "outcomes.jsonl";
  // The file is written anew for each call, so a call is judged on its own text, not on reports
  // from the steps before.
  const auto advance = [&](const std::string& text, const std::string& most, std::vector<std::string> more = {}) {
    writeText(outcomes, text);
    std::vector<std::string> words = {"advance", key, site, "stable", "--outcomes", outcomes, "--max-failures", most};
    words.insert(words.end(), more.begin(), more.end());
    return resign(words);
  };

  // What is counted: applying runs of sequence 3 on this channel (or none named) that
  // ended; of them, status 10 and 11 and a launcher that ended before it confirmed fail.
  const std::string mixed = reports(12, 3, 0) + report(3, 11) + report(3, 10) + report(3, 0, "stable", 134) +
                            report(3, 8) + report(3, 0, "") + report(3, std::nullopt) + report(2, 11) +
                            report(3, 11, "beta") + report(3, 10, "stable", std::nullopt, true) + "not json\n" +
                            "{\"attempt_version\": 1}\n" + "\n";
  const run widened = advance(mixed, "20");
  EXPECT_EQ(widened.status, signer::kExitOk) << widened.out << widened.err;
  EXPECT_NE(
      widened.out.find(outcomes + ": 17 attempts at sequence 3 ended, 3 of them failed (17.65 %; status 10: 1, "
                                  "status 11: 1, another status: 1; the launcher ended before it confirmed in 1 "
                                  "of them); 1 not ended; 3 of other releases, channels or recoveries; 2 lines not "
                                  "a report"),
      std::string::npos)
      << widened.out;
  EXPECT_NE(widened.out.find("advanced: the failure share 17.65 % is at most 20 % over 17 attempts (at least 10 "
                             "needed); stage 2 of 4, 10 %, from "),
            std::string::npos)
      << widened.out;
  releasePointer second = pointer();
  const std::int64_t now = platform::wallClockNow().unixSeconds;
  // Stage 2 was due 24 hours after the start; advancing moves its time to the moment of the
  // command. The 60 seconds allow for a slow run between the command and this clock reading.
  EXPECT_LE(secondsOf(second.Rollout.Stages[1].At), now);
  EXPECT_GE(secondsOf(second.Rollout.Stages[1].At), now - 60);
  EXPECT_EQ(shareInForce(second.Rollout, platform::wallClockNow()), 10);
  // The later stages keep their times, and the salt stays.
  EXPECT_EQ(second.Rollout.Stages[2].At, staged.Rollout.Stages[2].At);
  EXPECT_EQ(second.Rollout.Salt, staged.Rollout.Salt);

  // Too few attempts: left as it is, whatever their share.
  const std::string secondBytes = readText(channelDir + "/latest.json");
  // 9 attempts without a failure are a share of 0 %, under the limit of 5, yet one short of the
  // minimum of 10.
  const run tooFew = advance(reports(9, 3, 0), "5");
  EXPECT_EQ(tooFew.status, signer::kExitAdvanceTooFew) << tooFew.out;
  EXPECT_NE(tooFew.out.find("left as it is: 9 attempts ended, fewer than the 10 needed to judge"), std::string::npos)
      << tooFew.out;
  EXPECT_EQ(readText(channelDir + "/latest.json"), secondBytes);
  const run fewerNeeded = advance(reports(9, 3, 0), "5", {"--min-attempts", "9"});
  EXPECT_EQ(fewerNeeded.status, signer::kExitOk) << fewerNeeded.out;
  EXPECT_EQ(shareInForce(pointer().Rollout, platform::wallClockNow()), 50);

  // Above the share: halted, at once, however few.
  const run halted = advance(reports(3, 3, 0) + report(3, 11), "20", {"--min-attempts", "100"});
  EXPECT_EQ(halted.status, signer::kExitAdvanceHalted) << halted.out;
  EXPECT_NE(halted.out.find("halted: the failure share 25 % is above 20 %"), std::string::npos) << halted.out;
  EXPECT_TRUE(pointer().Rollout.Halted);
  // Halted, it stays so until a person resumes it.
  const run stillHalted = advance(reports(50, 3, 0), "20");
  EXPECT_EQ(stillHalted.status, signer::kExitAdvanceHalted);
  EXPECT_NE(stillHalted.out.find("left as it is: the roll-out is halted"), std::string::npos) << stillHalted.out;
  // Launchers that crashed before confirming end their runs with status 11: the count says both.
  const run crashed = advance(reports(2, 3, 11, 3), "20");
  EXPECT_NE(crashed.out.find("2 of them failed (100 %; status 10: 0, status 11: 2, another status: 0; the launcher "
                             "ended before it confirmed in 2 of them)"),
            std::string::npos)
      << crashed.out;
  ASSERT_EQ(signerRun({"resume", key, site, "stable"}).status, signer::kExitOk);

  // A share with decimals, and the edge: at most the share widens.
  EXPECT_EQ(advance(reports(199, 3, 0) + report(3, 10), "0.5").status, signer::kExitOk);
  EXPECT_EQ(shareInForce(pointer().Rollout, platform::wallClockNow()), 100);
  // The last stage in force: nothing left to widen.
  const run done = advance(reports(20, 3, 0), "5");
  EXPECT_EQ(done.status, signer::kExitAdvanceLastStage) << done.out;
  EXPECT_NE(done.out.find("the last stage (100 %) is in force already"), std::string::npos) << done.out;

  for (const char* bad : {"101", "-1", "5%", "0.125", "five", ""}) {
    EXPECT_EQ(signerRun({"advance", "--outcomes", outcomes, "--max-failures", bad, key, site, "stable"}).status,
              signer::kExitUsage)
        << bad;
  }
  // The words are right and the channel has a roll-out, so it is the missing report file that ends
  // this with 1.
  EXPECT_EQ(
      signerRun({"advance", "--outcomes", dir / "absent.jsonl", "--max-failures", "5", key, site, "stable"}).status, 1);
}

TEST_F(RolloutCommands, RevertPublishesTheEarlierFilesAgainUnderANewSequenceForEveryInstall) {
  publish(1);
  publish(2);
  // The roll-out on sequence 2 is there to be dropped: the revert must not carry its 10 % over to
  // the earlier files.
  ASSERT_EQ(signerRun({"rollout", "--stages", "0h:10", key, site, "stable"}).status, signer::kExitOk);
  // A publication of sequence 3 cut short before its pointer: the revert goes above it.
  ASSERT_FALSE(platform::makeDirectories(channelDir + "/3/files", 0755));
  const std::map<std::string, std::string> before = treeOf(site);

  // Not through resign(), as the new release folder would fail its comparison.
  const run reverted = signerRun({"revert", key, site, "stable", "--to", "1", "--expires-in", "1d"});
  ASSERT_EQ(reverted.status, signer::kExitOk) << reverted.err;
  EXPECT_NE(reverted.out.find("reverted the channel \"stable\" from sequence 2 to the files of sequence 1 (release "
                              "1.0), published again as sequence 4 for every install"),
            std::string::npos)
      << reverted.out;
  const releasePointer moved = pointer();
  EXPECT_EQ(moved.Sequence, 4);
  EXPECT_EQ(moved.Release, "1.0");
  EXPECT_FALSE(moved.HasRollout) << "every install at once";
  EXPECT_EQ(moved.PointerVersion, 1);
  EXPECT_EQ(secondsOf(moved.ExpiresAt) - secondsOf(moved.IssuedAt), 86400);

  // A new manifest and signature, the same file bytes, a manifest the updater takes.
  const std::map<std::string, std::string> after = treeOf(site);
  // Looped over the earlier files, so additions are allowed; a file that went missing makes at()
  // throw, which fails the test.
  for (const auto& [path, bytes] : before) {
    if (path != "stable/latest.json" && path != "stable/latest.sig") {
      EXPECT_EQ(after.at(path), bytes) << path;
    }
  }
  const std::string manifestBytes = after.at("stable/4/manifest.json");
  EXPECT_FALSE(verifySignature(manifestBytes, after.at("stable/4/manifest.sig"), builtInKey()));
  auto manifest = parseManifest(manifestBytes);
  ASSERT_TRUE(manifest) << manifest.err.message;
  EXPECT_FALSE(validateManifest(manifest.value));
  EXPECT_EQ(manifest.value.Sequence, 4);
  // The pointer names the manifest by the SHA-256 of its exact bytes, so the manifest has to be
  // final before the pointer is signed.
  EXPECT_EQ(moved.ManifestSHA256, crypto::lowerHexDigits(crypto::sha256(manifestBytes)));
  auto old = parseManifest(after.at("stable/1/manifest.json"));
  // ASSERT, because the loop below indexes both lists with the same number. It pairs files by
  // position, so the revert must keep their order.
  ASSERT_EQ(manifest.value.Files.size(), old.value.Files.size());
  for (std::size_t i = 0; i < old.value.Files.size(); ++i) {
    EXPECT_EQ(manifest.value.Files[i].SHA256, old.value.Files[i].SHA256);
    const std::string name = stagedFileName(old.value.Files[i]);
    EXPECT_EQ(after.at("stable/4/files/" + name), after.at("stable/1/files/" + name)) << name;
  }
  // The release being left gets a patch back to the earlier files; the earlier release
  // itself none, its files being these.
  EXPECT_TRUE(after.count("stable/4/patches.json"));

  // A release signed by a key this signer does not take the channel over from.
  const run foreign = signerRun({"revert", "--to", "2", otherKey, site, "stable"});
  // Sequence 2 is below the current 4 and its files are still intact here, so the key is what is
  // left to refuse.
  EXPECT_EQ(foreign.status, signer::kExitFailed);
  EXPECT_NE(foreign.err.find("is not signed by this key"), std::string::npos) << foreign.err;
  // Files changed since they were published are never published again.
  writeText(channelDir + "/2/files/qel_vyn_core.exe", "changed");
  // The manifest of sequence 2 still states the size and SHA-256 of the published bytes, so the
  // files themselves have to be measured again before a revert.
  const run changed = signerRun({"revert", "--to", "2", key, site, "stable"});
  EXPECT_EQ(changed.status, signer::kExitFailed);
  EXPECT_NE(changed.err.find("does not have the size and SHA-256"), std::string::npos) << changed.err;
  EXPECT_EQ(pointer().Sequence, 4);
}

}  // namespace
}  // namespace updater::tools_test
