// The signer's entry point on POSIX systems: the arguments as given.
#include <string>
#include <vector>

#include "update_signer/program_run.h"

int main(int argc, char** argv) {
  return updater::signer::runProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
