// Records, in order, the names that a rename puts into a directory: the last step of
// every replacement through a temporary file. Watching goes on from construction until
// stop(), which marks its own end with a rename of its own, so that every rename made
// before the call is among the names it returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace updater::testing {

class directoryWatch {
 public:
  explicit directoryWatch(const std::string& directory);
  ~directoryWatch();
  directoryWatch(const directoryWatch&) = delete;
  directoryWatch& operator=(const directoryWatch&) = delete;

  bool watching() const;
  std::vector<std::string> stop();

  struct state;

 private:
  std::unique_ptr<state> state_;
};

}  // namespace updater::testing
