// Message composition: "%s", "%d", "%v" and "%x" are each filled with the next argument,
// already turned into text by the caller. Arguments are never read as format text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> args);
std::string formatMessage(std::string_view format, const std::vector<std::string>& args);

std::string decimal(std::int64_t value);
std::string lowerHex(std::uint32_t value);

}  // namespace updater
