/*
 * Stores and reads back the journal of an update in progress as JSON. encodeJournal and the two
 * field lists must agree on the key names, since the reader drops keys it does not know.
 * readJournal parses and converts but does not judge the values: checkJournal does that, and has
 * to be called separately before the names in a journal are acted on. readJournalRollbackDir is a
 * narrower way in that needs just one member.
 */
#include "launcher_contract/journal.h"

#include <string_view>

#include "launcher_platform/text.h"
#include "launcher_contract/json_text.h"
#include "launcher_contract/file_placement.h"
#include "launcher_platform/files.h"
#include "launcher_platform/paths.h"
#include "launcher_contract/json_reader.h"
#include "launcher_contract/release_files.h"
#include "launcher_contract/size_limits.h"

namespace updater {
namespace {

// The reader passes the element as an untyped pointer, which must be a placement. The field
// pointers lead into that element, so they hold as long as it stays where it is; the reader
// finishes one element's object before it appends the next.
std::vector<json::field> itemFields(void* record) {
  auto& item = *static_cast<placement*>(record);
  return {
      {"target", json::kind::text, &item.Target},
      {"existed", json::kind::flag, &item.Existed},
      {"backed_up", json::kind::flag, &item.BackedUp},
      {"backup_size", json::kind::int64, &item.BackupSize},
      {"backup_sha256", json::kind::text, &item.BackupSHA256},
      {"replacing", json::kind::flag, &item.Replacing},
      {"placed", json::kind::flag, &item.Placed},
      {"moved_aside", json::kind::text, &item.MovedAside},
  };
}

// A key absent from the document leaves its member as it was, so the values set before reading act
// as the defaults.
std::vector<json::field> journalFields(updateJournal& journal) {
  return {
      {"journal_version", json::kind::int32, &journal.JournalVersion},
      {"release", json::kind::text, &journal.Release},
      {"sequence", json::kind::int32, &journal.Sequence},
      {"rollback_dir", json::kind::text, &journal.RollbackDir},
      {"phase", json::kind::text, &journal.Phase},
      {"placements_recorded", json::kind::flag, &journal.PlacementsRecorded},
      json::objectArrayField("items", journal.Items, itemFields),
  };
}

const char* flag(bool value) { return value ? "true" : "false"; }

// Compares exactly, so the caller has to trim and lower-case the name first.
bool isOneOfTheFourTargets(std::string_view target) {
  for (const auto name : kReleaseFileNames) {
    if (target == name) return true;
  }
  return false;
}

// A name that passes is a single path element. The colon is refused along with both separators
// because on Windows "C:x" names a drive.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// A path relative to the install that stays inside it: no volume, no root, no "..".
bool staysInside(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return false;
  if (relative.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Each part between separators is compared whole, so "a/../b" is refused at its second part
  // while "a..b" passes. For "a/" the second round starts at 2, equal to the size, finds an empty
  // part and ends the loop.
  while (start <= relative.size()) {
    const std::size_t end = relative.find_first_of("/\\", start);
    const std::string_view part =
        relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Writes the layout by hand in a fixed key order. moved_aside is the last member of each item and
// so carries no comma; a member added after it would need one before it.
std::string encodeJournal(const updateJournal& journal) {
  std::string out = "{\n";
  out += "  \"journal_version\": " + std::to_string(journal.JournalVersion) + ",\n";
  out += "  \"release\": " + jsonString(journal.Release) + ",\n";
  out += "  \"sequence\": " + std::to_string(journal.Sequence) + ",\n";
  out += "  \"rollback_dir\": " + jsonString(journal.RollbackDir) + ",\n";
  out += "  \"phase\": " + jsonString(journal.Phase) + ",\n";
  // Written only with the items' flags, so that a journal without them reads as it did.
  if (journal.PlacementsRecorded) out += "  \"placements_recorded\": true,\n";
  out += "  \"items\": [";
  for (std::size_t i = 0; i < journal.Items.size(); ++i) {
    const auto& item = journal.Items[i];
    // The comma goes in front of each item but the first, which leaves none after the last, where
    // JSON does not allow one.
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n";
    out += "      \"target\": " + jsonString(item.Target) + ",\n";
    out += std::string("      \"existed\": ") + flag(item.Existed) + ",\n";
    out += std::string("      \"backed_up\": ") + flag(item.BackedUp) + ",\n";
    out += "      \"backup_size\": " + std::to_string(item.BackupSize) + ",\n";
    out += "      \"backup_sha256\": " + jsonString(item.BackupSHA256) + ",\n";
    if (journal.PlacementsRecorded) {
      out += std::string("      \"replacing\": ") + flag(item.Replacing) + ",\n";
      out += std::string("      \"placed\": ") + flag(item.Placed) + ",\n";
    }
    out += "      \"moved_aside\": " + jsonString(item.MovedAside) + "\n";
    out += "    }";
  }
  // With no items the bracket closes on the same line, giving "items": [].
  out += journal.Items.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

error writeJournal(const std::string& path, const updateJournal& journal) {
  // The text is complete before the replacement begins, so the callback has nothing left to do but
  // write it, and returns the error of that write.
  const std::string content = encodeJournal(journal);
  return replaceThroughTemporary(
      path, 0644, [&](platform::fileHandle temporary) { return platform::writeAll(temporary, content); });
}

result<updateJournal> readJournal(const std::string& path) {
  // Ours is a few hundred bytes: anything near the limit is not one of ours.
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit.Bytes);
  if (!bytes) return {{}, bytes.err};
  updateJournal journal;
  // Zero marks a journal without a journal_version key: the reader leaves the member alone, and
  // checkJournal then refuses version 0.
  journal.JournalVersion = 0;
  if (auto e = json::readDocument(bytes.value, journalFields(journal)))
    return {{}, fail("journal " + path + ": " + e.message)};
  // A version 1 journal named the folder by its full path, as it was given then: only
  // the folder's name counts, so that a moved install still finds it.
  if (journal.JournalVersion == 1) journal.RollbackDir = lastPathElement(journal.RollbackDir);
  return {std::move(journal), ok()};
}

// The other keys are skipped unread, so a member of an unexpected type elsewhere does not prevent
// finding the folder. The value is returned as recorded; unlike readJournal, this does not shorten
// the full path of a version 1 journal.
result<std::string> readJournalRollbackDir(const std::string& path) {
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit.Bytes);
  if (!bytes) return {{}, bytes.err};
  std::string rollbackDir;
  if (auto e = json::readDocument(bytes.value, {{"rollback_dir", json::kind::text, &rollbackDir}})) {
    return {{}, fail("journal " + path + ": " + e.message)};
  }
  // An absent key, a null and an empty text all leave rollbackDir empty and end here.
  if (rollbackDir.empty()) return {{}, fail("journal " + path + ": no rollback directory")};
  return {std::move(rollbackDir), ok()};
}

error checkJournal(const updateJournal& journal) {
  // The version comes first because the meaning of the other members depends on it.
  if (journal.JournalVersion != 1 && journal.JournalVersion != 2) {
    return fail("journal version " + std::to_string(journal.JournalVersion) + " not understood");
  }
  if (journal.Phase != kJournalPhaseBackup && journal.Phase != kJournalPhaseReplace) {
    return fail("journal phase not understood: " + journal.Phase);
  }
  if (!isPlainName(journal.RollbackDir))
    return fail("journal rollback directory not understood: " + journal.RollbackDir);
  for (const auto& item : journal.Items) {
    // The first test overlooks case and surrounding blanks. The second demands that
    // installFileName returns the target unchanged, so a name that passes is already in that
    // function's spelling.
    if (!isOneOfTheFourTargets(lowerCase(trimSpace(item.Target))) || installFileName(item.Target) != item.Target) {
      return fail("journal target not allowed: " + item.Target);
    }
    // An empty MovedAside is accepted here, which needs its own test because staysInside refuses
    // an empty path.
    if (!item.MovedAside.empty() && !staysInside(item.MovedAside)) {
      return fail("journal moved file outside the install: " + item.MovedAside);
    }
  }
  return ok();
}

}  // namespace updater
