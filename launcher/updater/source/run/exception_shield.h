// Operations report failures as values, but the standard library can still throw (out of
// memory above all). The run control calls each operation through a shield that turns
// any exception into the operation's own kind of failure, so that the phase logs it with
// its usual line and status, and restores what it changed.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "launcher_platform/error.h"

namespace updater {

inline error errorOfException(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}

// Runs `operation`; if it throws, returns `onThrow(error)` instead.
template <class Operation, class OnThrow>
auto shielded(Operation&& operation, OnThrow&& onThrow) -> std::invoke_result_t<Operation> {
  try {
    return operation();
  } catch (...) {
    return onThrow(errorOfException(std::current_exception()));
  }
}

// For operations that return an `error` or a `result<T>`.
template <class Operation>
auto shielded(Operation&& operation) -> std::invoke_result_t<Operation> {
  using outcome = std::invoke_result_t<Operation>;
  return shielded(std::forward<Operation>(operation), [](error e) {
    if constexpr (std::is_same_v<outcome, error>) {
      return e;
    } else {
      outcome failed{};
      failed.err = std::move(e);
      return failed;
    }
  });
}

}  // namespace updater
