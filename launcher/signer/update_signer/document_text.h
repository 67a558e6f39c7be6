// The text of a document the signer writes for the updater to read: JSON with two-space
// indentation, LF line ends and a final line feed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "launcher_platform/error.h"

namespace updater::signer {

// Text that is not valid UTF-8 is refused rather than written mangled; the release name
// is the one text given freely on the command line, so the error names it.
result<std::string> documentText(const nlohmann::ordered_json& document);

}  // namespace updater::signer
