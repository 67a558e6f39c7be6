// A file held the way a scanner or sync client holds a freshly written one, so that
// replacing it fails as "busy" until the hold is released:
// - Windows: the destination is held open without delete sharing (it must exist);
// - POSIX, which has no share modes: a running program stands at "<destination>.tmp",
//   so that creating that temporary file fails with ETXTBSY.
#pragma once

#include <string>

#include "support/scratch_dir.h"

namespace updater::testing {

class busyFile {
 public:
  explicit busyFile(const std::string& destination);
  ~busyFile();
  busyFile(const busyFile&) = delete;
  busyFile& operator=(const busyFile&) = delete;

  bool held() const { return held_; }
  void release();

 private:
  bool held_ = false;
  long long native_ = -1;  // HANDLE or pid
  scratchDir dir_;
};

}  // namespace updater::testing
