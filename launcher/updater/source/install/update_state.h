// The rollback journal of an applying run, which becomes the state record at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

struct rollbackItem {
  std::string Target;    // the manifest entry's target as written
  bool Existed = false;  // the installed file existed and was backed up
};

struct updateState {
  std::string UpdatedAt;
  std::string Release;
  std::int32_t Sequence = 0;
  std::string RollbackDir;
  std::vector<rollbackItem> Items;
};

}  // namespace updater
