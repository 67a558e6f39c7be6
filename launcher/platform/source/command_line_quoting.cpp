#include "launcher_platform/command_line_quoting.h"

namespace updater {

std::string quoteArgument(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(word);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string composeCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  // The program name is split by simpler rules (no escapes): quote it when it holds a
  // blank or tab, or is empty.
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line.push_back('"');
    line.append(program);
    line.push_back('"');
  } else {
    line = std::string(program);
  }
  for (const auto& word : arguments) {
    line.push_back(' ');
    line.append(quoteArgument(word));
  }
  return line;
}

}  // namespace updater
