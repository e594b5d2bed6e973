// SPDX-License-Identifier: BSD-2-Clause-Patent
// Numbers on the command lines of the host tools, read one way by all:
// decimal or 0x-prefixed hexadecimal. A leading 0 before decimal digits is
// refused rather than guessed at: strtol would read 0377 as octal 255,
// a person may mean 377.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tool {

enum class NumberProblem { None, NotANumber, Negative, LeadingZero, TooLarge };

NumberProblem ReadNumber(const std::string &Text, uint64_t &Value);

// What is wrong with Text, for a message: "'0377' has a leading 0 ...".
std::string NumberProblemText(const std::string &Text, NumberProblem Problem);

// As ReadNumber; TooLarge tells a number beyond 64 bits from text that is
// no number.
std::optional<uint64_t> ParseNumber(const std::string &Text, bool *TooLarge = nullptr);

}  // namespace tool
