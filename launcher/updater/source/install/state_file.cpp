#include "install/state_file.h"

#include <cstdio>

#include "common/text.h"
#include "install/replace_through_temporary.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "trust/json_reader.h"

namespace updater {
namespace {

// A JSON string with control characters, quotes, backslashes, "<", ">", "&", U+2028 and
// U+2029 escaped, and each byte that is not valid UTF-8 written as U+FFFD.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, pos, c);
    char escape[8];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      case kInvalidCodePoint: out += "\\ufffd"; break;
      default:
        if (c < 0x20) {
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.append(text.substr(pos, n));
        }
    }
    pos += n;
  }
  return out + "\"";
}

// `record` is an element of state.Items, as paired in stateFields; the pointers are good while
// that element stays in place.
std::vector<json::field> itemFields(void* record) {
  auto& item = *static_cast<rollbackItem*>(record);
  return {
      {"target", json::kind::text, &item.Target},
      {"existed", json::kind::flag, &item.Existed},
  };
}

std::vector<json::field> stateFields(updateState& state) {
  return {
      {"updated_at", json::kind::text, &state.UpdatedAt},
      {"release", json::kind::text, &state.Release},
      {"sequence", json::kind::int32, &state.Sequence},
      {"rollback_dir", json::kind::text, &state.RollbackDir},
      json::objectArrayField("items", state.Items, itemFields),
  };
}

}  // namespace

std::string encodeState(const updateState& state) {
  std::string out = "{\n";
  out += "  \"updated_at\": " + quoted(state.UpdatedAt) + ",\n";
  out += "  \"release\": " + quoted(state.Release) + ",\n";
  out += "  \"sequence\": " + std::to_string(state.Sequence) + ",\n";
  out += "  \"rollback_dir\": " + quoted(state.RollbackDir) + ",\n";
  if (state.Items.empty()) {
    out += "  \"items\": []\n";
  } else {
    out += "  \"items\": [\n";
    for (std::size_t i = 0; i < state.Items.size(); ++i) {
      const auto& item = state.Items[i];
      out += "    {\n";
      out += "      \"target\": " + quoted(item.Target) + ",\n";
      out += std::string("      \"existed\": ") + (item.Existed ? "true" : "false") + "\n";
      out += i + 1 < state.Items.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

error writeState(const std::string& path, const updateState& state) {
  const std::string content = encodeState(state);
  // The path with ".." added stands for the folder that holds the file. It must exist first,
  // because the temporary file is created beside the state file.
  if (auto e = platform::makeDirectories(platform::joinPath({path, ".."}), 0755)) return e;
  return replaceThroughTemporary(path, 0644,
                                 [&](platform::fileHandle temporary) { return platform::writeAll(temporary, content); });
}

result<updateState> readState(const std::string& path) {
  auto bytes = platform::readWholeFile(path);
  if (!bytes) return {{}, bytes.err};
  updateState state;
  if (auto e = json::readDocument(bytes.value, stateFields(state))) return {{}, fail("state file " + path + ": " + e.message)};
  if (state.Release.empty() || state.Sequence <= 0 || state.RollbackDir.empty()) {
    return {{}, fail("state file " + path + ": not an update record")};
  }
  return {std::move(state), ok()};
}

}  // namespace updater
