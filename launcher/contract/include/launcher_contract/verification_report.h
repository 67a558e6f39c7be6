// The one line that a passed -verify-only run prints on standard output:
// "[OK] launcher signed channel verified | updater=<build> | release=<release> |
// sequence=<n> | key=<key id>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct verifiedRelease {
  std::string UpdaterBuild;   // the updater's build identity
  std::string Release;        // the manifest's release label, as the manifest has it
  std::int32_t Sequence = 0;  // the manifest's sequence number
  std::string KeyID;          // the identifier of the key that signed it
};

// The fields of a report line (with or without its line end), or nothing when the line
// is not such a report. A release label may hold any text, " | " included: the fields
// around it have fixed forms and are found from both ends.
std::optional<verifiedRelease> parseVerificationReport(std::string_view line);

// The report line of these fields, without its line end: what parseVerificationReport reads.
std::string formatVerificationReport(const verifiedRelease& release);

}  // namespace updater
