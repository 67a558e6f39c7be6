// The one line that a passed -verify-only run prints on standard output:
// "[OK] launcher signed channel verified | updater=<build> | release=<release> |
// sequence=<n> | key=<key id>", read by the same code that writes it
// (launcher_contract/verification_report.h). Portable C++17.
#pragma once

#include "launcher_contract/verification_report.h"

namespace launcher_client {

using ::updater::parseVerificationReport;
using ::updater::verifiedRelease;

}  // namespace launcher_client
