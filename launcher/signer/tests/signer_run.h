// The signer run through its command dispatch in the test program, with what it printed.
#pragma once

#include <string>
#include <vector>

#include "update_signer/commands.h"

namespace updater::tools_test {

struct run {
  int status = -1;
  std::string out;
  std::string err;
};

inline run signerRun(const std::vector<std::string>& arguments) {
  run result;
  result.status = signer::runSigner(arguments, result.out, result.err);
  return result;
}

}  // namespace updater::tools_test
