// The stand-in launcher's run, given its command line's words without the program's name;
// the entry point of each system calls it.
#pragma once

#include <string>
#include <vector>

int runTestLauncher(const std::vector<std::string>& arguments);
