// An exception thrown inside an operation becomes that operation's own kind of failure,
// so that the run logs it with the phase's line and ends with the phase's status.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "run/exception_shield.h"

namespace updater {
namespace {

TEST(ExceptionShield, ThrownFailuresBecomeValues) {
  const error outOfMemory = shielded([]() -> error { throw std::bad_alloc(); });
  EXPECT_TRUE(outOfMemory);
  EXPECT_EQ(outOfMemory.message, "out of memory");

  const result<std::string> broken = shielded([]() -> result<std::string> { throw std::length_error("too long"); });
  EXPECT_FALSE(broken);
  EXPECT_EQ(broken.err.message, "unexpected failure: too long");

  const bool verdict = shielded([]() -> bool { throw 42; }, [](error) { return false; });
  EXPECT_FALSE(verdict);

  const result<int> fine = shielded([] { return result<int>{7, ok()}; });
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine.value, 7);
}

}  // namespace
}  // namespace updater
