// Builds a Windows command line that CommandLineToArgvW splits back into exactly the
// given words: a word is quoted when it is empty or holds a blank, tab, line feed,
// vertical tab or quote; backslashes are doubled only where they precede a quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

std::string quoteArgument(std::string_view word);
std::string composeCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace updater
