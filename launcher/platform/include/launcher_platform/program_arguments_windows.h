// The arguments a Windows program was started with, split by the rules that
// CommandLineToArgvW applies (those composeCommandLine writes for), as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace updater::platform {

struct programArguments {
  std::string Program;             // its own name as the command line gives it; only ever shown
  std::vector<std::string> Words;  // the arguments after it, each converted exactly
  int FirstInvalid = 0;            // from 1: the first argument that is not valid UTF-16 (its word is empty); 0: none
};

// When the system cannot split the line at all, the program's own file name stands in
// for its name and there are no arguments.
programArguments readProgramArguments();

}  // namespace updater::platform
