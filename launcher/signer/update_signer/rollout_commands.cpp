/*
 * Runs the four commands that change a channel's staged roll-out. Each checks its command line,
 * reads the signed pointer with readPointerToResign, edits a copy and hands it to writeResigned,
 * which sets the version, stamps it and signs it into the channel's folder. Stage times are
 * absolute and must stay in rising order, since the code that finds the current stage stops at the
 * first one still to come. A command that finds nothing to change returns before writing, so the
 * pointer's validity is not renewed either.
 */
#include "update_signer/rollout_commands.h"

#include "launcher_platform/clock.h"
#include "launcher_platform/paths.h"
#include "trust/release_pointer.h"
#include "trust/rollout.h"
#include "update_signer/command_words.h"
#include "update_signer/commands.h"
#include "update_signer/manifest_writer.h"
#include "update_signer/outcome_counts.h"
#include "update_signer/pointer_writer.h"
#include "update_signer/rollout_schedule.h"

namespace updater::signer {
namespace {

constexpr std::string_view kSynopsis =
    "usage:\n"
    "  update_signer rollout --stages <stages> [--required-below <sequence>] [--expires-in <time>]\n"
    "                        <private-key-file> <site-folder> <channel>\n"
    "  update_signer halt [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer resume [--expires-in <time>] <private-key-file> <site-folder> <channel>\n"
    "  update_signer advance --outcomes <file> --max-failures <percent> [--min-attempts <count>]\n"
    "                        [--expires-in <time>] <private-key-file> <site-folder> <channel>\n";

int usage(std::string& err, const std::string& reason) { return commandLineRefused(err, reason, kSynopsis); }

// A command's words: the options it takes (before or after the three arguments), the key
// file, the site and the channel.
result<commandWords> readCommand(const std::vector<std::string>& arguments, optionsTaken taken,
                                 const std::string& name) {
  // Set here rather than by the callers, since all four commands take a lifetime and allow options
  // on either side of the arguments.
  taken.Lifetime = true;
  taken.Anywhere = true;
  auto read = readWords(arguments, taken);
  if (!read) return read;
  // The commands index Positional 0 to 2 without checking again, so they depend on this count.
  if (read.value.Positional.size() != 3) return {{}, fail(name + " takes three arguments")};
  const std::string& channel = read.value.Positional[2];
  // Refused before readPointerToResign is given the name to find the channel with.
  if (!isPlainChannelName(channel))
    return {{}, fail("the channel must be a plain folder name, not \"" + channel + "\"")};
  return read;
}

std::string releaseText(const releasePointer& pointer) {
  return "release " + pointer.Release + " (sequence " + std::to_string(pointer.Sequence) + ")";
}

std::string pointerPath(const pointerToResign& target) { return platform::joinPath({target.ChannelDir, kPointerFile}); }

// The schedule as the installs read it: each stage's share and time.
std::string scheduleText(const pointerRollout& rollout) {
  std::string text;
  for (const rolloutStage& stage : rollout.Stages) {
    text += (text.empty() ? "" : ", ") + std::to_string(stage.Percent) + " % from " + stage.At;
  }
  return text;
}

// Where the roll-out stands at `now`.
std::string standingText(const releasePointer& pointer, platform::wallTime now) {
  if (!pointer.HasRollout) return "for every install (no roll-out)";
  const pointerRollout& rollout = pointer.Rollout;
  std::size_t reached = 0;
  for (const rolloutStage& stage : rollout.Stages) {
    // Stops at the first stage still to come, which is right only while the stages are in time
    // order. With stages at hours 0, 24 and 72, hour 30 gives "stage 2 of 3". A stage counts from
    // its exact moment on.
    if (parseUtcTime(stage.At).value > now) break;
    ++reached;
  }
  std::string text = "rolled out to " + std::to_string(shareInForce(rollout, now)) + " % (stage " +
                     std::to_string(reached) + " of " + std::to_string(rollout.Stages.size()) + ")";
  if (pointer.RequiredBelow > 0) text += ", required below sequence " + std::to_string(pointer.RequiredBelow);
  return text + (rollout.Halted ? ", halted" : ", not halted");
}

// Signs the changed pointer, valid for `lifetime` from now, in the channel's place.
error writeResigned(const pointerToResign& target, releasePointer pointer, std::int64_t lifetime) {
  // The version follows from whether a roll-out is present, so callers set only HasRollout.
  // `pointer` is a copy: the caller's own keeps its earlier version and stamp.
  pointer.PointerVersion = pointer.HasRollout ? kRolloutPointerVersion : kPointerVersion;
  // Has to come before the signing below, so that the signature covers the new times.
  stampPointer(pointer, lifetime);
  return writeSignedPointer(target.ChannelDir, target.Key, pointer);
}

// The roll-out a pointer without one gets when a command needs one: for every install at
// once, under a new salt.
result<pointerRollout> everyInstallAtOnce(platform::wallTime now) {
  auto salt = newSalt();
  if (!salt) return {{}, salt.err};
  pointerRollout rollout;
  rollout.Salt = salt.value;
  // Cutting to the whole second can only move the time back, so the single stage is in force at
  // once and not a fraction of a second later.
  now.nanoseconds = 0;
  rollout.Stages = {{formatUtcTime(now), 100}};
  return {std::move(rollout), ok()};
}

}  // namespace

// Gives the current release a new schedule and, if asked, a new required sequence. An existing
// roll-out keeps its salt and its halted state; only its stages are replaced.
int rolloutCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readCommand(arguments, {.Rollout = true}, "rollout");
  if (!read) return usage(err, read.err.message);
  const commandWords& given = read.value;
  if (!given.Stages) return usage(err, "rollout needs --stages, such as \"0h:1,24h:10,72h:50,168h:100\"");
  auto planned = parseStages(*given.Stages);
  if (!planned) return usage(err, planned.err.message);
  // -1 means that the option was not given and the pointer's value stays. "0" clears it, and "12"
  // makes installs below sequence 12 take the release whatever the share.
  std::int32_t requiredBelow = -1;
  if (given.RequiredBelow) {
    // Handled apart from parseSequence because 0 here means "none" and is not a sequence.
    if (*given.RequiredBelow == "0") {
      requiredBelow = 0;
    } else {
      auto sequence = parseSequence(*given.RequiredBelow);
      if (!sequence) return usage(err, "--required-below: " + sequence.err.message + " (0: none)");
      requiredBelow = sequence.value;
    }
  }

  // The key file and the pointer are read only once the options have been accepted. Faults up to
  // here print the usage; later ones report a failure.
  auto target = readPointerToResign(given.Positional[0], given.Positional[1], given.Positional[2], "roll out", err);
  if (!target) return failed(err, target.err.message);
  releasePointer pointer = target.value.Pointer;
  // The release's own sequence is allowed: at sequence 20, a value of 20 covers every install
  // below the release, and 21 is refused. The -1 for "not given" passes.
  if (requiredBelow > pointer.Sequence) {
    return failed(err, "refusing to roll out: --required-below " + std::to_string(requiredBelow) +
                           " is above the release's sequence " + std::to_string(pointer.Sequence));
  }
  // The same release keeps its salt, so that an install in the share stays in it.
  if (!pointer.HasRollout) {
    auto salt = newSalt();
    if (!salt) return failed(err, salt.err.message);
    pointer.Rollout.Salt = salt.value;
    pointer.Rollout.Halted = false;
    pointer.HasRollout = true;
  }
  // The new plan counts from now, not from the start of the old one, so a second rollout with
  // "0h:1,24h:10" goes back to 1 %.
  pointer.Rollout.Stages = stagesFrom(planned.value, platform::wallClockNow());
  if (requiredBelow >= 0) pointer.RequiredBelow = requiredBelow;
  if (error e = writeResigned(target.value, pointer, given.Lifetime)) return failed(err, e.message);
  out += "rolled out " + releaseText(pointer) + " in " + pointerPath(target.value) + ": " +
         scheduleText(pointer.Rollout) + " (salt " + pointer.Rollout.Salt + ")";
  if (pointer.RequiredBelow > 0) {
    out += "; installs below sequence " + std::to_string(pointer.RequiredBelow) + " take it whatever the share";
  }
  out += pointer.Rollout.Halted ? "; it stays halted until resume\n" : "\n";
  return kExitOk;
}

// Stops the roll-out by setting a flag and leaves the stages as they are, so that resume can go on
// with them.
int haltCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readCommand(arguments, {}, "halt");
  if (!read) return usage(err, read.err.message);
  const commandWords& given = read.value;
  auto target = readPointerToResign(given.Positional[0], given.Positional[1], given.Positional[2], "halt", err);
  if (!target) return failed(err, target.err.message);
  releasePointer pointer = target.value.Pointer;
  // Counts as success, but nothing is signed: --expires-in has no effect on a roll-out that is
  // halted already.
  if (pointer.HasRollout && pointer.Rollout.Halted) {
    out += "the roll-out of " + releaseText(pointer) + " is halted already; nothing changed\n";
    return kExitOk;
  }
  if (!pointer.HasRollout) {
    // The halted flag is part of the roll-out, so a pointer without one needs one first. Its
    // single stage of 100 % means that a later resume opens the release to every install again.
    auto rollout = everyInstallAtOnce(platform::wallClockNow());
    if (!rollout) return failed(err, rollout.err.message);
    pointer.Rollout = rollout.value;
    pointer.HasRollout = true;
  }
  pointer.Rollout.Halted = true;
  if (error e = writeResigned(target.value, pointer, given.Lifetime)) return failed(err, e.message);
  out += "halted the roll-out of " + releaseText(pointer) + " in " + pointerPath(target.value) +
         ": no install takes it from its next check on; installs that took it keep it (revert takes them back)\n";
  return kExitOk;
}

// Clears the halted flag and nothing else in the roll-out. The schedule runs on during a halt:
// with stages at hours 0, 24 and 72, a halt at hour 10 and a resume at hour 80 lead straight to
// stage 3 of 3.
int resumeCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readCommand(arguments, {}, "resume");
  if (!read) return usage(err, read.err.message);
  const commandWords& given = read.value;
  auto target = readPointerToResign(given.Positional[0], given.Positional[1], given.Positional[2], "resume", err);
  if (!target) return failed(err, target.err.message);
  releasePointer pointer = target.value.Pointer;
  // An error, unlike the case below: without a roll-out there is nothing that could be halted,
  // while one that is running already is in the state asked for.
  if (!pointer.HasRollout) {
    return failed(err, "nothing to resume: " + pointerPath(target.value) + " has no roll-out; " + releaseText(pointer) +
                           " is for every install");
  }
  if (!pointer.Rollout.Halted) {
    out += "the roll-out of " + releaseText(pointer) + " is not halted; nothing changed\n";
    return kExitOk;
  }
  pointer.Rollout.Halted = false;
  if (error e = writeResigned(target.value, pointer, given.Lifetime)) return failed(err, e.message);
  out += "resumed the roll-out of " + releaseText(pointer) + " in " + pointerPath(target.value) + ": " +
         standingText(pointer, platform::wallClockNow()) + "; " + scheduleText(pointer.Rollout) + "\n";
  return kExitOk;
}

// Judges the current stage by the gathered reports and then halts, waits or starts the next stage.
// The checks run in a fixed order: halted already, too many failures, too few attempts, last stage
// reached. The first that applies decides the exit status, and the counts are printed before any
// of them.
int advanceCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
  auto read = readCommand(arguments, {.Advance = true}, "advance");
  if (!read) return usage(err, read.err.message);
  const commandWords& given = read.value;
  if (!given.Outcomes) return usage(err, "advance needs --outcomes <file>: the attempt reports gathered from installs");
  if (!given.MaxFailures) return usage(err, "advance needs --max-failures <percent>");
  // Held in hundredths of a percent, so 5 % is 500, the same scale as `share` and the comparison
  // further down.
  auto most = parsePercentHundredths(*given.MaxFailures);
  if (!most) return usage(err, "--max-failures takes " + most.err.message);
  std::int64_t minimum = kDefaultMinAttempts;
  if (given.MinAttempts) {
    auto count = parseSequence(*given.MinAttempts);
    if (!count) return usage(err, "--min-attempts takes a whole number from 1, not \"" + *given.MinAttempts + "\"");
    minimum = count.value;
  }
  const std::string& channel = given.Positional[2];
  auto target = readPointerToResign(given.Positional[0], given.Positional[1], channel, "advance", err);
  if (!target) return failed(err, target.err.message);
  releasePointer pointer = target.value.Pointer;
  if (!pointer.HasRollout) {
    return failed(err, "nothing to advance: " + pointerPath(target.value) + " has no roll-out; " +
                           releaseText(pointer) + " is for every install");
  }
  // Needs the pointer first, because reports count only for its sequence and this channel. If the
  // file cannot be counted, the command ends with the pointer untouched.
  auto counts = countOutcomeFile(*given.Outcomes, pointer.Sequence, channel);
  if (!counts) return failed(err, "refusing to advance: " + counts.err.message);
  const outcomeCounts& c = counts.value;
  // Taken once and used for the printed standing, the search for the next stage and its new start,
  // so all three agree on which stage is in force.
  const platform::wallTime now = platform::wallClockNow();

  // What it saw.
  const std::int64_t share = c.Ended > 0 ? (c.Failed * 10000 + c.Ended / 2) / c.Ended : 0;
  out += "channel \"" + channel + "\": " + releaseText(pointer) + ", " + standingText(pointer, now) + "\n";
  out += *given.Outcomes + ": " + std::to_string(c.Ended) + " attempts at sequence " +
         std::to_string(pointer.Sequence) + " ended, " + std::to_string(c.Failed) + " of them failed (" +
         percentText(share) + "; status 10: " + std::to_string(c.Status10) +
         ", status 11: " + std::to_string(c.Status11) + ", another status: " + std::to_string(c.OtherStatus) +
         "; the launcher ended before it confirmed in " + std::to_string(c.LauncherExited) + " of them); " +
         std::to_string(c.NotEnded) + " not ended; " + std::to_string(c.Elsewhere) +
         " of other releases, channels or recoveries; " + std::to_string(c.Unreadable) + " lines not a report\n";

  // What it did.
  if (pointer.Rollout.Halted) {
    out += "left as it is: the roll-out is halted (resume goes on with it)\n";
    return kExitAdvanceHalted;
  }
  // Compares exact products instead of the rounded share, and a share equal to the limit passes.
  // With a limit of 5 %, 1 failure of 20 gives 10000 against 10000 and goes on; 1 of 19 gives
  // 10000 against 9500 and halts.
  const bool tooMany = c.Failed * 10000 > static_cast<std::int64_t>(most.value) * c.Ended;
  if (tooMany) {
    pointer.Rollout.Halted = true;
    if (error e = writeResigned(target.value, pointer, given.Lifetime)) return failed(err, e.message);
    out += "halted: the failure share " + percentText(share) + " is above " + percentText(most.value) +
           "; no install takes the release from its next check on\n";
    return kExitAdvanceHalted;
  }
  // Stands after the failure check on purpose of order: 2 failures of 3 halt at a limit of 5 %
  // even when 10 attempts are needed. Too few attempts hold back only a step forward.
  if (c.Ended < minimum) {
    out += "left as it is: " + std::to_string(c.Ended) + " attempts ended, fewer than the " + std::to_string(minimum) +
           " needed to judge\n";
    return kExitAdvanceTooFew;
  }
  // A reference into `pointer`, so the new time set through it below is part of what gets signed.
  std::vector<rolloutStage>& stages = pointer.Rollout.Stages;
  // Becomes the index of the first stage that has not begun, which is also the number of stages
  // already in force.
  std::size_t next = 0;
  while (next < stages.size() && parseUtcTime(stages[next].At).value <= now) ++next;
  if (next == stages.size()) {
    out += "left as it is: the failure share " + percentText(share) + " is at most " + percentText(most.value) +
           ", and the last stage (" + std::to_string(stages.back().Percent) + " %) is in force already\n";
    return kExitAdvanceLastStage;
  }
  // The next stage from this moment on (to the nanosecond, so that it is in force at
  // once even when the stage before it began within this second); the ones after it keep
  // their times.
  platform::wallTime at = now;
  // With no stage begun yet there is no earlier time to stay clear of, and the first stage simply
  // starts now.
  if (next > 0) {
    const platform::wallTime previous = parseUtcTime(stages[next - 1].At).value;
    // The search above left the previous stage at or before `now`, so only an equal time gets
    // here. One nanosecond is added, with a carry: second 12 and 999,999,999 nanoseconds become
    // second 13 and 0.
    if (at <= previous)
      at = previous.nanoseconds < 999'999'999 ? platform::wallTime{previous.unixSeconds, previous.nanoseconds + 1}
                                              : platform::wallTime{previous.unixSeconds + 1, 0};
  }
  // This stage was still to come, so its time moves earlier and never later. It therefore stays
  // ahead of the stages after it, and the rising order holds.
  stages[next].At = formatUtcTime(at);
  if (error e = writeResigned(target.value, pointer, given.Lifetime)) return failed(err, e.message);
  // `next` counts from 0 and the message from 1: index 1 of four stages prints "stage 2 of 4".
  out += "advanced: the failure share " + percentText(share) + " is at most " + percentText(most.value) + " over " +
         std::to_string(c.Ended) + " attempts (at least " + std::to_string(minimum) + " needed); stage " +
         std::to_string(next + 1) + " of " + std::to_string(stages.size()) + ", " +
         std::to_string(stages[next].Percent) + " %, from " + stages[next].At + "\n";
  return kExitOk;
}

}  // namespace updater::signer
