// The signer as a program: runs the command line's words (without the program's name)
// and writes what the run says to standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace updater::signer {

int runProgram(const std::vector<std::string>& arguments);

}  // namespace updater::signer
