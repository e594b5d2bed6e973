// Numbers on the command lines of the host tools, read one way by all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tool {

// Decimal or 0x-prefixed hexadecimal, nothing else. TooLarge tells a
// number beyond 64 bits from text that is no number.
std::optional<uint64_t> ParseNumber(const std::string &Text, bool *TooLarge = nullptr);

}  // namespace tool
