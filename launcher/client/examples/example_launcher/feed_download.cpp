/*
 * Asks a feed's channel what it offers an install and, where there is something to fetch,
 * downloads it into the stage, telling the outcome line by line through the caller's callback. The
 * check comes first and its answer steers the rest: refusals and "nothing new" end early, and an
 * offer is announced and passed on to the download. The two helpers in the unnamed namespace only
 * turn enum values into words for those lines. The boolean result does not mean success: it tells
 * the caller whether it may go on to look at the stage.
 */
#include "feed_download.h"

#include "launcher_fetch/release_download.h"
#include "launcher_fetch/update_check.h"

namespace example_launcher {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an answer is added; the return after it catches values outside the enumeration.
const char* answerName(launcher_fetch::checkAnswer answer) {
  using launcher_fetch::checkAnswer;
  switch (answer) {
    case checkAnswer::noUpdate: return "no update";
    case checkAnswer::updateAvailable: return "update available";
    case checkAnswer::invalidRequest: return "invalid request";
    case checkAnswer::transportFailed: return "transport failed";
    case checkAnswer::badSignature: return "bad signature";
    case checkAnswer::badPointer: return "bad pointer";
    case checkAnswer::wrongChannel: return "wrong channel";
    case checkAnswer::expiredPointer: return "expired pointer";
    case checkAnswer::pointerBelowInstalled: return "pointer below the installed release";
    case checkAnswer::replayedPointer: return "replayed pointer";
    case checkAnswer::issuedInFuture: return "pointer issued in the future";
    case checkAnswer::freshnessRecordFailed: return "record of accepted pointers unusable";
    case checkAnswer::heldBack: return "held back";
    case checkAnswer::notYet: return "not yet";
    case checkAnswer::halted: return "halted";
  }
  return "unknown answer";
}

std::string routeText(const launcher_fetch::fileOutcome& file) {
  // Built before the switch but used only by the two routes that download; the copied and already
  // staged routes show no byte count.
  const std::string bytes = " (" + std::to_string(file.BytesReceived) + " bytes)";
  switch (file.Route) {
    case launcher_fetch::fileRoute::alreadyStaged: return "already in the stage";
    case launcher_fetch::fileRoute::installedCopy: return "copied from the install";
    case launcher_fetch::fileRoute::patch: return "patched from sequence " + std::to_string(file.PatchFrom) + bytes;
    case launcher_fetch::fileRoute::wholeFile: return "downloaded whole" + bytes;
  }
  return "unknown route";
}

}  // namespace

bool downloadFromFeed(const std::function<void(const std::string&)>& say, const feedSource& feed,
                      const std::string& stageDir, const launcher_fetch::installContext& install) {
  // The value is read even when the check failed: Answer is what separates a roll-out that merely
  // withholds the release from a real refusal, so this test must stay ahead of the general failure
  // branch.
  auto check = launcher_fetch::checkForUpdate(feed.URL, feed.Channel, install);
  // A staged roll-out that has not come to this install, or was halted: nothing is wrong,
  // and nothing is downloaded.
  if (check.value.Answer == launcher_fetch::checkAnswer::notYet ||
      check.value.Answer == launcher_fetch::checkAnswer::halted) {
    say("channel " + feed.Channel + ": " + check.err.message);
    return true;
  }
  if (!check) {
    say("update check refused (" + std::string(answerName(check.value.Answer)) + "): " + check.err.message);
    // True although nothing was fetched: the caller goes on to the stage, so a complete release
    // left there by an earlier start can still be verified and applied.
    return true;
  }
  const launcher_fetch::offeredUpdate& offer = check.value.Update;
  const std::string named = "release " + offer.Release + " (sequence " + std::to_string(offer.Sequence) + ")";
  if (check.value.Answer == launcher_fetch::checkAnswer::noUpdate) {
    // With sequence 9 installed, an offer of 7 is told as below it and an offer of 9 as the
    // installed one.
    say("channel " + feed.Channel + ": " + named +
        (offer.Sequence < check.value.InstalledSequence ? " is below the installed one" : " is the installed one"));
    return true;
  }
  // One line is said at most, in this order of precedence: a bridging release that is also part of
  // a staged roll-out is announced as a bridge, without its percentage.
  if (check.value.Bridge) {
    say("channel " + feed.Channel + " is signed by keys this launcher does not trust yet; it offers the bridging " +
        named + ", which brings them");
  } else if (check.value.Repair) {
    say("channel " + feed.Channel + " offers " + named + " to go on over the mixed install");
  } else if (check.value.Rollout.Staged) {
    say("channel " + feed.Channel + " offers " + named + ", rolled out to " +
        std::to_string(check.value.Rollout.Percent) + " % of the installs" +
        (check.value.Rollout.Required ? "; required here, whatever the share" : ""));
  } else {
    say("channel " + feed.Channel + " offers " + named);
  }

  // Starts at -1, which no tenth equals, so that the first call is reported even at 0%.
  int shownTenth = -1;
  const auto progress = [&](std::int64_t done, std::int64_t total) {
    // Integer division rounds down: 37 of 100 bytes gives 3, told as 30%, and later calls stay
    // silent until 40 bytes. A total of zero counts as finished, which also avoids dividing by
    // zero.
    const int tenth = total > 0 ? static_cast<int>(done * 10 / total) : 10;
    if (tenth == shownTenth) return;
    shownTenth = tenth;
    say("downloading: " + std::to_string(tenth * 10) + "% (" + std::to_string(done) + " of " + std::to_string(total) +
        " bytes)");
  };
  // A patch that fails is told at once; the route of every file comes after the download.
  const auto fellBack = [&](const launcher_fetch::fileOutcome& file) {
    if (!file.FallbackReason.empty()) say(file.File + ": " + file.FallbackReason + "; downloading the whole file");
  };
  auto downloaded =
      launcher_fetch::downloadRelease(install.InstallDir, offer, stageDir, progress, nullptr, {}, fellBack);
  // The one case that returns false. Going on would let the caller verify, or even drop, a stage
  // that another process is still filling.
  if (!downloaded && downloaded.value.AnotherDownloadRunning) {
    say("another start is downloading an update; leaving the stage to it");
    return false;
  }
  if (!downloaded && downloaded.value.NotEnoughSpace) {
    say("download failed (the disk is full): " + downloaded.err.message);
    return true;
  }
  if (!downloaded) {
    say("download failed: " + downloaded.err.message);
    return true;
  }
  // A problem with the patch list is told here after a download that succeeded, so it does not
  // count as a failure.
  if (!downloaded.value.PatchListProblem.empty()) say(downloaded.value.PatchListProblem);
  for (const launcher_fetch::fileOutcome& file : downloaded.value.Files) say(file.File + ": " + routeText(file));
  say("downloaded release " + downloaded.value.Release + " (sequence " + std::to_string(downloaded.value.Sequence) +
      ") into the stage");
  return true;
}

}  // namespace example_launcher
