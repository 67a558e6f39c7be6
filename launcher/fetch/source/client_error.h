// The updater's error values as the launcher kit's.
#pragma once

#include "common/error.h"
#include "launcher_client/error.h"

namespace launcher_fetch::detail {

inline launcher_client::error clientError(const updater::error& e) {
  launcher_client::error out;
  out.failed = e.failed;
  out.message = e.message;
  out.notFound = e.notFound;
  return out;
}

}  // namespace launcher_fetch::detail
