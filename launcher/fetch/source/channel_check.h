// The channel check that both public checks are made of, and the note of what they
// offered, which the attempt report takes the channel and the roll-out's share from.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_fetch/update_check.h"

namespace launcher_fetch::detail {

// checkForUpdate for an install folder and a sequence, without the note.
launcher_client::result<updateCheck> checkChannel(const std::string& installDir, const std::string& feedURL,
                                                  const std::string& channel, std::int32_t installedSequence,
                                                  const transportOptions& options);

// Notes an updateAvailable answer in the install (launcher_client's offered release), under
// the lock of the record of accepted pointers. A note that cannot be written leaves the
// attempt report without its channel; the check stands.
void noteOffer(const std::string& installDir, const updateCheck& check);

}  // namespace launcher_fetch::detail
