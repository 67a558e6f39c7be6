// The platform tests' other process: platform_test_helper (or a copy of it), started
// with its standard streams on the null device and ended, if it still runs, with the
// test.
#pragma once

#include <string>
#include <vector>

namespace updater::testing {

struct helperProcess {
  int pid = -1;
  helperProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                const std::string& program = "");  // "": the helper that lies beside the tests
  ~helperProcess();
  helperProcess(const helperProcess&) = delete;
  helperProcess& operator=(const helperProcess&) = delete;
  bool running() const;
  void kill();
};

// Waits until `path` exists. False after a minute, which only a fault explains: the wait
// is a bound, never a measure.
bool appears(const std::string& path);

}  // namespace updater::testing
