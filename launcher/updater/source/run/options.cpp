/*
 * Turns the argument list into an options value, driven by one table of rules that the usage text
 * is also built from. The parser looks each name up in the table, and the rule's kind decides
 * whether a value is required and where it goes: a string, a bool or the PID list. The first bad
 * argument ends parsing with a message. Whether the given options suffice for a run is not checked
 * here.
 */
#include "run/options.h"

#include <array>
#include <cstdio>
#include <limits>

#include "launcher_contract/option_words.h"
#include "launcher_platform/text.h"

namespace updater {
namespace {

enum class optionKind { text, flag, pidList };

struct optionRule {
  std::string_view name;
  optionKind kind;
  std::string_view help;
};

// Sorted by name: the usage text lists them in this order.
constexpr std::array<optionRule, 9> kOptions = {{
    {option_word::kHealthToken, optionKind::text, "post-update health token"},
    {option_word::kInstallDir, optionKind::text, "launcher install directory"},
    {option_word::kManifest, optionKind::text, "signed launcher manifest"},
    {option_word::kRecover, optionKind::flag, "put back the files of an interrupted update of -install-dir, then exit"},
    {option_word::kRestart, optionKind::text, "launcher executable to restart"},
    {option_word::kSig, optionKind::text, "detached signature"},
    {option_word::kStage, optionKind::text, "staged launcher update directory"},
    {option_word::kVerifyOnly, optionKind::flag,
     "verify signed launcher manifest/staged files without replacing anything"},
    {option_word::kWaitPid, optionKind::pidList, "PID to wait for before replacing files; repeatable"},
}};

const optionRule* findOption(std::string_view name) {
  for (const auto& rule : kOptions) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

// Any name not compared here falls through to HealthToken, so callers pass only names of text
// options, and a new text option in the table needs its own line here.
std::string* textTarget(options& o, std::string_view name) {
  if (name == option_word::kStage) return &o.Stage;
  if (name == option_word::kInstallDir) return &o.InstallDir;
  if (name == option_word::kManifest) return &o.Manifest;
  if (name == option_word::kSig) return &o.Sig;
  if (name == option_word::kRestart) return &o.Restart;
  return &o.HealthToken;
}

bool* flagTarget(options& o, std::string_view name) {
  return name == option_word::kRecover ? &o.Recover : &o.VerifyOnly;
}

// Returns whether the word was recognised, not its meaning, and leaves `value` alone if it was
// not. Only these spellings count: "tRUE" is refused.
bool parseBool(std::string_view word, bool& value) {
  for (const auto on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (word == on) return value = true, true;
  }
  for (const auto off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (word == off) return value = false, true;
  }
  return false;
}

// Starts from a fresh outcome, so options read before the bad argument do not reach the caller.
parseOutcome rejected(std::string message) {
  parseOutcome outcome;
  outcome.Verdict = parseOutcome::verdict::rejected;
  outcome.Message = std::move(message);
  return outcome;
}

}  // namespace

error multiIntFlag::Set(std::string_view text) {
  const std::string_view digits = trimSpace(text);
  const error invalid = fail("invalid pid: " + std::string(text));
  std::size_t pos = 0;
  bool negative = false;
  if (pos < digits.size() && (digits[pos] == '+' || digits[pos] == '-')) negative = digits[pos++] == '-';
  // Blank text or a lone sign has no digits.
  if (pos == digits.size()) return invalid;
  std::int64_t value = 0;
  for (; pos < digits.size(); ++pos) {
    const char c = digits[pos];
    if (c < '0' || c > '9') return invalid;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is. The
    // bound lets 2147483648 through; the range check after the loop refuses it.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return invalid;
  }
  if (negative) value = -value;
  if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return invalid;
  Values.push_back(static_cast<std::int32_t>(value));
  return ok();
}

std::string multiIntFlag::String() const {
  std::string out;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(Values[i]);
  }
  return out;
}

parseOutcome parseCommandLine(const std::vector<std::string>& arguments) {
  parseOutcome outcome;
  options& o = outcome.Options;
  for (std::size_t i = 1; i < arguments.size();) {
    const std::string& argument = arguments[i];
    // A lone "-" or a word without a dash ends the options; whatever follows is ignored, not
    // rejected.
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) break;  // "--" ends the options and is consumed
      dashes = 2;
    }
    std::string_view name = std::string_view(argument).substr(dashes);
    // Refuses forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return rejected("bad flag syntax: " + argument);
    // From here `i` is the argument after the option, which is where a separate value is read.
    ++i;

    bool hasValue = false;
    std::string value;
    // Splits at the first "=" only: "-install-dir=a=b" gives the value "a=b". With nothing after
    // the "=", the value is empty but counts as given, so the next argument is not taken.
    if (const auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      hasValue = true;
      name = name.substr(0, equals);
    }

    const optionRule* rule = findOption(name);
    if (rule == nullptr) {
      // Asking for help ends parsing at once; later arguments are not looked at.
      if (name == "help" || name == "h") {
        outcome.Verdict = parseOutcome::verdict::help;
        return outcome;
      }
      return rejected("flag provided but not defined: -" + std::string(name));
    }

    if (rule->kind == optionKind::flag) {
      bool* flag = flagTarget(o, name);
      // A flag takes a value only through "=". In "-recover false" the flag becomes true, and
      // "false" then ends the options.
      if (!hasValue) {
        *flag = true;
      } else if (!parseBool(value, *flag)) {
        return rejected("invalid boolean value " + quoteText(value) + " for -" + std::string(name) + ": parse error");
      }
      continue;
    }
    if (!hasValue) {
      if (i == arguments.size()) return rejected("flag needs an argument: -" + std::string(name));
      // Taken even if it starts with a dash, so an option whose value was forgotten swallows the
      // next one.
      value = arguments[i++];
    }
    if (rule->kind == optionKind::pidList) {
      // Repeating this option adds to the list, while a repeated text option keeps its last value.
      if (auto e = o.WaitPID.Set(value)) {
        return rejected("invalid value " + quoteText(value) + " for flag -" + std::string(name) + ": " + e.message);
      }
    } else {
      *textTarget(o, name) = value;
    }
  }
  return outcome;
}

std::string usageText(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const auto& rule : kOptions) {
    out += "  -" + std::string(rule.name);
    if (rule.kind == optionKind::text) out += " string";
    if (rule.kind == optionKind::pidList) out += " value";
    out += "\n    \t" + std::string(rule.help) + "\n";
  }
  return out;
}

// Works one code point at a time; the order of the branches matters, since the later ones rely on
// the earlier ones having taken their characters.
std::string quoteText(std::string_view text) {
  std::string out = "\"";
  char escape[16];
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    const std::size_t n = decodeUtf8(text, pos, c);
    if (c == kInvalidCodePoint) {
      // A byte that is not valid UTF-8 is shown by its value, so 0xFF becomes \xff.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[pos]));
      out += escape;
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < 0x80) {
      // What is left below 0x80 is the controls without a short escape, and 0x7F.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      out += escape;
    } else if (c < 0xA1 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
               c == 0x205F || c == 0x3000 || c == 0xFEFF) {
      // Unicode controls, spaces and format characters are not printed as they are.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out + "\"";
}

}  // namespace updater
