// Staged roll-outs against nginx, as the kit's check for an install meets them: the
// signer stages, halts and resumes a release, installs made by the test (their ids set
// through the kit's own call) take it exactly when their bucket is in the share, and
// every member of the roll-out is under the pointer's signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fetch_fixture.h"
#include "launcher_contract/journal.h"
#include "launcher_client/install_id.h"
#include "launcher_client/install_paths.h"
#include "launcher_client/last_update.h"
#include "launcher_fetch/update_check.h"
#include "launcher_platform/clock.h"
#include "launcher_platform/paths.h"
#include "support/scratch_dir.h"
#include "support/web_server.h"
#include "update_signer/pointer_writer.h"

namespace launcher_fetch::testing {
namespace {

namespace platform = updater::platform;
using updater::testing::readFile;
using updater::testing::scratchDir;
using updater::testing::writeFile;

class RolloutFromNginx : public ::testing::Test {
 protected:
  scratchDir work;
  publisher keys{work.at("publisher")};

  // An install of its own, with the id given.
  std::string installWithId(const std::string& name, const std::string& id) {
    const std::string dir = work.at(name);
    const launcher_client::error set = launcher_client::setInstallId(dir, id);
    EXPECT_FALSE(set) << set.message;
    return dir;
  }

  static launcher_client::result<updateCheck> check(const webServer& server, const std::string& install,
                                                    std::int32_t ownSequence) {
    return checkForUpdate(server.baseURL(), "stable", installContext{install, ownSequence}, quickOptions());
  }
};

TEST_F(RolloutFromNginx, AtTenPercentExactlyTheInstallsBelowBucketThousandTakeItAndAHaltStopsTheRest) {
  webServer server("rollout_share");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  keys.publish(site, "stable", 2);
  sign({"rollout", "--stages", "0h:10", keys.keyFile(), site, "stable"});
  const std::string salt = readPointer(site + "/stable").Rollout.Salt;

  struct install {
    std::string dir;
    int bucket = 0;
  };
  std::vector<install> installs;
  for (int n = 0; n < 200; ++n) {
    const std::string id = idFor(n);
    installs.push_back({installWithId("install-" + std::to_string(n), id), bucketOf(salt, id)});
  }
  const std::string notYet =
      "not yet: release 2.0 (sequence 2) is rolled out to 10 % of the installs so far, and no "
      "stage of its schedule brings it to this install yet";
  // Each install takes the release exactly when its bucket is below 1000.
  const auto splitAtTheShare = [&] {
    int taken = 0;
    for (const install& in : installs) {
      SCOPED_TRACE(in.dir + " bucket " + std::to_string(in.bucket));
      auto checked = check(server, in.dir, 1);
      EXPECT_TRUE(checked.value.Rollout.Staged);
      EXPECT_EQ(checked.value.Rollout.Percent, 10);
      if (in.bucket < 1000) {
        ++taken;
        EXPECT_TRUE(checked) << checked.err.message;
        EXPECT_EQ(checked.value.Answer, checkAnswer::updateAvailable);
        EXPECT_EQ(checked.value.Update.Sequence, 2);
      } else {
        EXPECT_FALSE(checked) << "not yet is never an update, nor no update";
        EXPECT_EQ(checked.value.Answer, checkAnswer::notYet);
        EXPECT_EQ(checked.err.message, notYet);
        EXPECT_EQ(checked.value.Rollout.TurnAt, "");
        EXPECT_EQ(checked.value.Update.Sequence, 2) << "the release is named";
      }
    }
    return taken;
  };
  const int taken = splitAtTheShare();
  // About a tenth of the 200; the ids are the same in every run, and so is the count.
  EXPECT_GT(taken, 5);
  EXPECT_LT(taken, 40);

  // The installs that took the offer have it noted, with the channel and the share.
  const install& taker =
      *std::find_if(installs.begin(), installs.end(), [](const install& in) { return in.bucket < 1000; });
  const std::string note = readFile(launcher_client::offeredReleasePath(taker.dir));
  EXPECT_NE(note.find("\"channel\": \"stable\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"rollout_percent\": 10"), std::string::npos) << note;
  EXPECT_NE(note.find("\"sequence\": 2"), std::string::npos) << note;

  // Halted: no install that does not hold it takes it, in the share or not; the ones that
  // installed it have nothing to take.
  sign({"halt", keys.keyFile(), site, "stable"});
  for (const install& in : installs) {
    SCOPED_TRACE(in.dir);
    auto checked = check(server, in.dir, 1);
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.value.Answer, checkAnswer::halted);
    EXPECT_EQ(checked.err.message,
              "halted: the roll-out of release 2.0 (sequence 2) is halted; no install takes it "
              "until it is resumed or another release is published");
    if (in.bucket < 1000) {
      auto holding = check(server, in.dir, 2);
      EXPECT_TRUE(holding) << holding.err.message;
      EXPECT_EQ(holding.value.Answer, checkAnswer::noUpdate);
    }
  }

  // Resumed, the same installs take it as before.
  sign({"resume", keys.keyFile(), site, "stable"});
  EXPECT_EQ(splitAtTheShare(), taken);
}

TEST_F(RolloutFromNginx, TheShareWidensWithTheClock) {
  webServer server("rollout_clock");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  keys.publish(site, "stable", 2);
  const std::string salt = "3f9a0c41d2e87b65";
  const std::string low = installWithId("low", idInBuckets(salt, 0, 1000));
  const std::string middle = installWithId("middle", idInBuckets(salt, 1000, 5000));
  const std::string high = installWithId("high", idInBuckets(salt, 5000, 10000));

  // The same schedule seen an hour apart: 10 % an hour ago, 50 % and 100 % later.
  updater::releasePointer pointer = readPointer(site + "/stable");
  pointer.PointerVersion = updater::kRolloutPointerVersion;
  pointer.HasRollout = true;
  pointer.Rollout.Salt = salt;
  pointer.IssuedAt = utcFromNow(-120);
  pointer.Rollout.Stages = {{utcFromNow(-3600), 10}, {utcFromNow(3600), 50}, {utcFromNow(7200), 100}};
  writeSignedPointer(site + "/stable", pointer);
  const updater::releasePointer first = pointer;
  EXPECT_EQ(check(server, low, 1).value.Answer, checkAnswer::updateAvailable);
  for (const auto& [install, turn] :
       {std::pair{middle, first.Rollout.Stages[1].At}, {high, first.Rollout.Stages[2].At}}) {
    auto waiting = check(server, install, 1);
    EXPECT_EQ(waiting.value.Answer, checkAnswer::notYet);
    EXPECT_EQ(waiting.value.Rollout.TurnAt, turn);
    EXPECT_EQ(waiting.err.message,
              "not yet: release 2.0 (sequence 2) is rolled out to 10 % of the installs so far, and "
              "this install's share comes at " +
                  turn);
  }

  // An hour and a minute on, the second stage has come.
  pointer.IssuedAt = utcFromNow(-60);
  pointer.Rollout.Stages = {{utcFromNow(-3660 - 3600), 10}, {utcFromNow(-60), 50}, {utcFromNow(3540), 100}};
  writeSignedPointer(site + "/stable", pointer);
  EXPECT_EQ(check(server, low, 1).value.Answer, checkAnswer::updateAvailable);
  EXPECT_EQ(check(server, middle, 1).value.Answer, checkAnswer::updateAvailable);
  EXPECT_EQ(check(server, middle, 1).value.Rollout.Percent, 50);
  EXPECT_EQ(check(server, high, 1).value.Answer, checkAnswer::notYet);

  // And on the real clock: the signer's schedule, whose last stage comes in 2 seconds.
  sign({"rollout", "--stages", "0h:50,2s:100", keys.keyFile(), site, "stable"});
  auto waiting = check(server, high, 1);
  ASSERT_EQ(waiting.value.Answer, checkAnswer::notYet) << waiting.err.message;
  auto turn = updater::parseUtcTime(waiting.value.Rollout.TurnAt);
  ASSERT_TRUE(turn) << waiting.value.Rollout.TurnAt;
  // Waits for the clock, not for anything that runs: whatever the machine's speed.
  while (platform::wallClockNow() < turn.value) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto come = check(server, high, 1);
  EXPECT_TRUE(come) << come.err.message;
  EXPECT_EQ(come.value.Answer, checkAnswer::updateAvailable);
  EXPECT_EQ(come.value.Rollout.Percent, 100);
}

TEST_F(RolloutFromNginx, BelowTheRequiredFloorAnInstallTakesItWhateverTheShareUnlessHalted) {
  webServer server("rollout_floor");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  for (int sequence : {1, 2, 3}) keys.publish(site, "stable", sequence);
  // No install is in the share for 30 days, but every one below sequence 2 must take it.
  sign({"rollout", "--stages", "0h:0,30d:100", "--required-below", "2", keys.keyFile(), site, "stable"});
  const std::string install = installWithId("install", idFor(1));
  auto below = check(server, install, 1);
  ASSERT_TRUE(below) << below.err.message;
  EXPECT_EQ(below.value.Answer, checkAnswer::updateAvailable);
  EXPECT_EQ(below.value.Update.Sequence, 3);
  EXPECT_TRUE(below.value.Rollout.Required);
  EXPECT_EQ(below.value.Rollout.Percent, 0);
  EXPECT_NE(readFile(launcher_client::offeredReleasePath(install)).find("\"rollout_required\": true"),
            std::string::npos);

  auto atTheFloor = check(server, install, 2);
  EXPECT_EQ(atTheFloor.value.Answer, checkAnswer::notYet) << atTheFloor.err.message;
  EXPECT_EQ(atTheFloor.value.Rollout.TurnAt, readPointer(site + "/stable").Rollout.Stages[1].At);

  sign({"halt", keys.keyFile(), site, "stable"});
  EXPECT_EQ(check(server, install, 1).value.Answer, checkAnswer::halted);
}

// Who changes the share, the salt, the halt flag or the floor, or takes the roll-out out,
// breaks the signature; a roll-out that installs would misread is refused though signed.
TEST_F(RolloutFromNginx, TheRolloutIsUnderTheSignatureAndABadOneIsRefused) {
  webServer server("rollout_signed");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  keys.publish(site, "stable", 2);
  keys.publish(site, "stable", 3);
  sign({"rollout", "--stages", "0h:10,1d:100", "--required-below", "2", keys.keyFile(), site, "stable"});
  const std::string channel = site + "/stable";
  const std::string signedText = readFile(channel + "/latest.json");
  const std::string signature = readFile(channel + "/latest.sig");
  const updater::releasePointer pointer = readPointer(channel);
  const std::string install = installWithId("install", idInBuckets(pointer.Rollout.Salt, 5000, 10000));
  ASSERT_EQ(check(server, install, 2).value.Answer, checkAnswer::notYet);

  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = signedText;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string saltChanged = pointer.Rollout.Salt;
  saltChanged[0] = saltChanged[0] == '0' ? '1' : '0';
  updater::releasePointer plain = pointer;
  plain.PointerVersion = updater::kPointerVersion;
  plain.HasRollout = false;
  plain.RequiredBelow = 0;
  const std::vector<std::pair<const char*, std::string>> forged = {
      {"a wider share", changed("\"percent\": 10", "\"percent\": 100")},
      {"another salt", changed(pointer.Rollout.Salt, saltChanged)},
      {"the halt flag", changed("\"halted\": false", "\"halted\": true")},
      {"no floor", changed("\"required_below\": 2", "\"required_below\": 1")},
      {"no roll-out", updater::signer::pointerText(plain).value},
  };
  for (const auto& [what, text] : forged) {
    SCOPED_TRACE(what);
    ASSERT_NE(text, signedText);
    writeFile(channel + "/latest.json", text);
    writeFile(channel + "/latest.sig", signature);
    auto refused = check(server, install, 2);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.value.Answer, checkAnswer::badSignature) << refused.err.message;
  }

  // Signed, but stages that do not rise, or a roll-out in a pointer of version 1 that a
  // reader without roll-outs would take for every install: refused as pointers.
  const std::vector<std::pair<std::string, std::string>> refusedPointers = {
      {changed("\"percent\": 100", "\"percent\": 5"), "the rollout's stages do not rise in time and share"},
      {changed(pointer.Rollout.Stages[1].At, pointer.Rollout.Stages[0].At), "do not rise in time and share"},
      {changed("\"pointer_version\": 2", "\"pointer_version\": 1"),
       "a rollout or required_below needs pointer_version=2"},
  };
  for (const auto& [text, message] : refusedPointers) {
    SCOPED_TRACE(message);
    writeSignedText(channel, text);
    auto refused = check(server, install, 2);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.value.Answer, checkAnswer::badPointer);
    EXPECT_NE(refused.err.message.find(message), std::string::npos) << refused.err.message;
  }
}

// A pointer that tells an install "not yet", or "halted", was believed: it raises the
// install's record, so that the pointer before it, served again, cannot undo it.
TEST_F(RolloutFromNginx, ANotYetOrHaltedPointerIsBelievedAndItsPredecessorIsAReplay) {
  webServer server("rollout_replay");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  const std::string channel = site + "/stable";
  keys.publish(site, "stable", 2);
  // The release for every install, as published a minute ago.
  updater::releasePointer published = readPointer(channel);
  published.IssuedAt = utcFromNow(-60);
  writeSignedPointer(channel, published);
  const std::string before = readFile(channel + "/latest.json");
  const std::string beforeSignature = readFile(channel + "/latest.sig");
  sign({"rollout", "--stages", "0h:1", keys.keyFile(), site, "stable"});
  const std::string salt = readPointer(channel).Rollout.Salt;
  const std::string waiting = installWithId("waiting", idInBuckets(salt, 100, 10000));
  const std::string early = installWithId("early", idInBuckets(salt, 0, 100));

  EXPECT_EQ(check(server, waiting, 1).value.Answer, checkAnswer::notYet);
  sign({"halt", keys.keyFile(), site, "stable"});
  EXPECT_EQ(check(server, early, 1).value.Answer, checkAnswer::halted);

  writeFile(channel + "/latest.json", before);
  writeFile(channel + "/latest.sig", beforeSignature);
  for (const std::string& install : {waiting, early}) {
    auto replayed = check(server, install, 1);
    EXPECT_FALSE(replayed);
    EXPECT_EQ(replayed.value.Answer, checkAnswer::replayedPointer) << replayed.err.message;
  }
  // An install that never saw the roll-out takes that pointer as it is.
  EXPECT_EQ(check(server, installWithId("new", idFor(3)), 1).value.Answer, checkAnswer::updateAvailable);
}

// A mixed install cannot wait for its share, nor for a halted release: its own recorded
// release, from the channel's folder, goes on over it.
TEST_F(RolloutFromNginx, AMixedInstallOutsideTheShareGetsItsOwnReleaseBack) {
  webServer server("rollout_mixed");
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string site = server.siteDir();
  keys.publish(site, "stable", 1);
  keys.publish(site, "stable", 2);
  sign({"rollout", "--stages", "0h:0", keys.keyFile(), site, "stable"});
  const std::string install = installWithId("install", idFor(1));
  auto recorded = launcher_client::recordFreshInstall(install, "1.0", 1);
  ASSERT_TRUE(recorded && recorded.value) << recorded.err.message;
  ASSERT_EQ(check(server, install, 1).value.Answer, checkAnswer::notYet);

  // An update to 2 cut short, that recovery could not put back.
  updater::updateJournal journal;
  journal.Release = "2.0";
  journal.Sequence = 2;
  journal.RollbackDir = "20261216T110000Z";
  journal.Phase = updater::kJournalPhaseReplace;
  ASSERT_FALSE(updater::writeJournal(launcher_client::journalPath(install), journal));
  for (const char* step : {"not yet", "halted"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "halted") sign({"halt", keys.keyFile(), site, "stable"});
    auto repair = check(server, install, 1);
    ASSERT_TRUE(repair) << repair.err.message;
    EXPECT_EQ(repair.value.Answer, checkAnswer::updateAvailable);
    EXPECT_TRUE(repair.value.Repair);
    EXPECT_EQ(repair.value.Update.Sequence, 1);
    EXPECT_EQ(repair.value.Update.ManifestURL, server.baseURL() + "/stable/1/manifest.json");
  }
}

}  // namespace
}  // namespace launcher_fetch::testing
