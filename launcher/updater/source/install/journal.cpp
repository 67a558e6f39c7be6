#include "install/journal.h"

#include <string_view>

#include "common/text.h"
#include "install/json_text.h"
#include "install/replace_through_temporary.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "trust/json_reader.h"
#include "trust/manifest.h"

namespace updater {
namespace {

constexpr std::size_t kRecordSizeLimit = 1024 * 1024;

std::vector<json::field> itemFields(void* record) {
  auto& item = *static_cast<journalItem*>(record);
  return {
      {"target", json::kind::text, &item.Target},
      {"existed", json::kind::flag, &item.Existed},
      {"backed_up", json::kind::flag, &item.BackedUp},
  };
}

// The table points into the caller's journal, which must outlive the parse. What is parsed lands
// there directly, even when a later member fails; readJournal then drops the half-filled journal.
std::vector<json::field> journalFields(updateJournal& journal) {
  return {
      {"journal_version", json::kind::int32, &journal.JournalVersion},
      {"release", json::kind::text, &journal.Release},
      {"sequence", json::kind::int32, &journal.Sequence},
      {"rollback_dir", json::kind::text, &journal.RollbackDir},
      {"phase", json::kind::text, &journal.Phase},
      json::objectArrayField("items", journal.Items, itemFields),
  };
}

const char* flag(bool value) { return value ? "true" : "false"; }

bool isOneOfTheFourTargets(std::string_view target) {
  for (const auto name : requiredTargets) {
    if (target == name) return true;
  }
  return false;
}

// The parent folder and the last element of a cleaned path.
std::string parentOf(const std::string& path) { return platform::joinPath({path, ".."}); }
std::string lastElementOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(platform::kPathSeparator == '\\' ? "\\/" : "/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Such a name, joined to a folder, stays one level below it: "run1" passes, while "", "..", "a/b"
// and "C:" are refused.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// The same folder by its cleaned, absolute text, or else by file identity (another
// spelling of the same folder: a relative install path, a short name, a link).
bool sameFolder(const std::string& a, const std::string& b) {
  const std::string absoluteA = platform::absolutePath(a);
  const std::string absoluteB = platform::absolutePath(b);
  if (!absoluteA.empty() && platform::samePathText(absoluteA, absoluteB)) return true;
  const auto identityA = platform::identityOf(a);
  const auto identityB = platform::identityOf(b);
  return identityA && identityB && identityA.value == identityB.value;
}

}  // namespace

std::string journalPath(const std::string& installDir) {
  return platform::joinPath({installDir, "updates", "launcher_update_journal.json"});
}

std::string encodeJournal(const updateJournal& journal) {
  std::string out = "{\n";
  out += "  \"journal_version\": " + std::to_string(journal.JournalVersion) + ",\n";
  out += "  \"release\": " + jsonString(journal.Release) + ",\n";
  out += "  \"sequence\": " + std::to_string(journal.Sequence) + ",\n";
  out += "  \"rollback_dir\": " + jsonString(journal.RollbackDir) + ",\n";
  out += "  \"phase\": " + jsonString(journal.Phase) + ",\n";
  out += "  \"items\": [";
  for (std::size_t i = 0; i < journal.Items.size(); ++i) {
    const auto& item = journal.Items[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n";
    out += "      \"target\": " + jsonString(item.Target) + ",\n";
    out += std::string("      \"existed\": ") + flag(item.Existed) + ",\n";
    out += std::string("      \"backed_up\": ") + flag(item.BackedUp) + "\n";
    out += "    }";
  }
  out += journal.Items.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

// The rename comes last, so a failure while the temporary file is being filled leaves the earlier
// journal in force.
error writeJournal(const std::string& path, const updateJournal& journal) {
  const std::string content = encodeJournal(journal);
  return replaceThroughTemporary(path, 0644,
                                 [&](platform::fileHandle temporary) { return platform::writeAll(temporary, content); });
}

result<updateJournal> readJournal(const std::string& path) {
  // Ours is a few hundred bytes: anything near the limit is not one of ours.
  auto bytes = platform::readFileUpTo(path, kRecordSizeLimit);
  if (!bytes) return {{}, bytes.err};
  updateJournal journal;
  journal.JournalVersion = 0;
  if (auto e = json::readDocument(bytes.value, journalFields(journal))) return {{}, fail("journal " + path + ": " + e.message)};
  return {std::move(journal), ok()};
}

error checkJournal(const updateJournal& journal, const std::string& installDir) {
  if (journal.JournalVersion != 1) return fail("journal version " + std::to_string(journal.JournalVersion) + " not understood");
  if (journal.Phase != kJournalPhaseBackup && journal.Phase != kJournalPhaseReplace) {
    return fail("journal phase not understood: " + journal.Phase);
  }
  const std::string rollbackRoot = platform::joinPath({installDir, "updates", "launcher_rollback"});
  const std::string rollbackDir = platform::joinPath({journal.RollbackDir});
  if (journal.RollbackDir.empty() || !isPlainName(lastElementOf(rollbackDir)) ||
      !sameFolder(parentOf(rollbackDir), rollbackRoot)) {
    return fail("journal rollback directory is not in " + rollbackRoot + ": " + journal.RollbackDir);
  }
  for (const auto& item : journal.Items) {
    if (!isOneOfTheFourTargets(lowerCase(trimSpace(item.Target))) || installFileName(item.Target) != item.Target) {
      return fail("journal target not allowed: " + item.Target);
    }
  }
  return ok();
}

updateState restorePlan(const updateJournal& journal) {
  updateState plan;
  plan.Release = journal.Release;
  plan.Sequence = journal.Sequence;
  plan.RollbackDir = journal.RollbackDir;
  for (const auto& item : journal.Items) {
    if (item.Existed && !item.BackedUp) continue;
    plan.Items.push_back({item.Target, item.Existed});
  }
  return plan;
}

}  // namespace updater
