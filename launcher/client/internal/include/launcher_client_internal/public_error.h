// The library's public error from the updater's own, which the library is built on.
#pragma once

#include <utility>

#include "launcher_platform/error.h"
#include "launcher_client/error.h"

namespace launcher_client {

inline error publicError(const updater::error& from) {
  error to;
  to.failed = from.failed;
  to.message = from.message;
  to.notFound = from.notFound;
  return to;
}

// A refusal of the ownership rule (launcher_contract/install_trust.h): the install, or what the
// call would act on in it, could have been put there or changed by another account.
inline error untrusted(const updater::error& why) { return fail("install not trusted: " + why.message); }

template <class T>
result<T> publicResult(updater::result<T> from) {
  return {std::move(from.value), publicError(from.err)};
}

}  // namespace launcher_client
