// Entry of the Linux build: hands the arguments to the run control.
#include <string>
#include <vector>

#include "run/run_control.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return updater::runUpdater(arguments);
}
