// The health handshake with a freshly started launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace updater {

// Reads the marker at once and then every 200 ms until a read finds "OK" in it (true)
// or the deadline on the steady clock has come (false). No read starts at or after
// the deadline.
// `giveUp`, when given, is asked after every read that did not confirm: once it says
// that no confirmation can come any more (the launcher has ended), the marker is read
// one last time, since it may have been written just before, and that read decides.
bool waitHealth(const std::string& markerPath, std::int64_t timeoutNanoseconds,
                const std::function<bool()>& giveUp = {});

}  // namespace updater
