// The updater's exit statuses, by name: the one list that the updater ends with and that
// a launcher compares with. Each name says one thing, so three names share 7 and two
// share 10. Header-only, portable C++17, without dependencies.
#pragma once

namespace updater::exit_status {

// -verify-only passed, an update was applied and confirmed, -recover put an update back
// or found nothing to put back, or help was shown.
inline constexpr int kSuccess = 0;
// The command line was not accepted (on Windows also an argument that is not valid
// UTF-16), a required argument is missing or blank, the health token is invalid, or the
// stage overlaps the install.
inline constexpr int kArguments = 2;
// The manifest or the signature file is unreadable, empty or over its size limit.
inline constexpr int kUnreadable = 3;
// The signature is rejected or cannot be checked, or the manifest cannot be read or
// breaks its contract.
inline constexpr int kRejected = 4;
// A staged file is missing or does not match the manifest.
inline constexpr int kStagedInvalid = 5;
// A -wait-pid process did not end in time.
inline constexpr int kWaitFailed = 6;
// Another update or recovery holds the install's lock; nothing changed.
inline constexpr int kUpdateRunning = 7;
// The rollback folder, a backup or the journal could not be made; nothing changed.
inline constexpr int kBackupFailed = 7;
// The install's update lock could not be made or opened; nothing changed.
inline constexpr int kLockFailed = 7;
// A replacement failed, or a copy did not match before it took its name; the previous
// files were put back (the attempt record's "restored" says whether all of them were).
inline constexpr int kReplaceFailed = 8;
// The new launcher could not be started; the previous files were put back (the attempt
// record's "restored" says whether all of them were).
inline constexpr int kRestartFailed = 9;
// The new launcher did not confirm its health and putting the previous files back failed;
// the journal is kept for a later -recover.
inline constexpr int kHandshakeRestoreFailed = 10;
// -recover could not put an interrupted update back; the journal is kept for another
// try. (An applying run whose own update is proven goes on over such an update instead.)
inline constexpr int kRecoveryFailed = 10;
// The new launcher did not confirm its health; the previous files were put back and the
// previous launcher started.
inline constexpr int kHandshakeRolledBack = 11;

// A short English text for a status, for messages; "unknown status" for any other number.
constexpr const char* meaning(int status) {
  switch (status) {
    case kSuccess: return "success";
    case kArguments: return "command line not accepted";
    case kUnreadable: return "manifest or signature unreadable";
    case kRejected: return "signature or manifest rejected";
    case kStagedInvalid: return "staged file missing or not matching";
    case kWaitFailed: return "a process to wait for did not end in time";
    case kUpdateRunning: return "another update is running, or the backup could not be made";
    case kReplaceFailed: return "replacement failed; previous files restored";
    case kRestartFailed: return "new launcher could not be started; previous files restored";
    case kHandshakeRestoreFailed: return "restore failed; the journal is kept";
    case kHandshakeRolledBack: return "new launcher did not confirm its health; previous files restored";
    default: return "unknown status";
  }
}

}  // namespace updater::exit_status
