// The library's public error from the updater's own, which the library is built on.
#pragma once

#include <utility>

#include "common/error.h"
#include "launcher_client/error.h"

namespace launcher_client {

inline error publicError(const updater::error& from) {
  error to;
  to.failed = from.failed;
  to.message = from.message;
  to.notFound = from.notFound;
  return to;
}

template <class T>
result<T> publicResult(updater::result<T> from) {
  return {std::move(from.value), publicError(from.err)};
}

}  // namespace launcher_client
