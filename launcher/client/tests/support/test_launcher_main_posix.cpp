// The stand-in launcher's entry point on POSIX systems: the arguments as given.
#include "test_launcher.h"

int main(int argc, char** argv) {
  return runTestLauncher(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
