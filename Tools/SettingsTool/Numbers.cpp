// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Numbers.h"

namespace tool {

// Scans command-line text once, digit by digit, into a 64-bit value, or gives the reason it can't.
// ParseNumber runs this scan and keeps the value only when the result is None; NumberProblemText
// words a result and needs the same Text that produced it. Value is built up during the scan, so
// after a failure it may hold a partial number, and callers must test the result first.
NumberProblem ReadNumber(const std::string &Text, uint64_t &Value) {
  Value = 0;
  // Only the first digit after the minus is looked at, so "-5" and "-5x" are both Negative, while
  // "-" and "-x" go on to be NotANumber.
  if (!Text.empty() && Text[0] == '-' && Text.size() > 1 && Text[1] >= '0' && Text[1] <= '9') {
    return NumberProblem::Negative;
  }
  unsigned Base = 10;
  size_t Start = 0;
  // A bare "0x" is too short for this test, stays decimal and fails at the 'x'.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Start = 2;
  }
  if (Start == Text.size()) {
    return NumberProblem::NotANumber;
  }
  for (size_t I = Start; I < Text.size(); I++) {
    const char C = Text[I];
    unsigned Digit;
    if (C >= '0' && C <= '9') {
      Digit = static_cast<unsigned>(C - '0');
    } else if (Base == 16 && C >= 'a' && C <= 'f') {
      Digit = static_cast<unsigned>(C - 'a' + 10);
    } else if (Base == 16 && C >= 'A' && C <= 'F') {
      Digit = static_cast<unsigned>(C - 'A' + 10);
    } else {
      return NumberProblem::NotANumber;
    }
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With Value
    // 1844674407370955161 in base 10, a next digit of 5 just fits and 6 does not.
    if (Value > (~0ull - Digit) / Base) {
      // The rest must still be digits for this to be a number at all.
      for (size_t J = I + 1; J < Text.size(); J++) {
        const char D = Text[J];
        const bool IsDigit =
            (D >= '0' && D <= '9') || (Base == 16 && ((D >= 'a' && D <= 'f') || (D >= 'A' && D <= 'F')));
        if (!IsDigit) {
          return NumberProblem::NotANumber;
        }
      }
      return NumberProblem::TooLarge;
    }
    Value = Value * Base + Digit;
  }
  // Checked after the loop, so "08x" is NotANumber rather than LeadingZero. A lone "0" passes;
  // "00" does not.
  if (Base == 10 && Text.size() > 1 && Text[0] == '0') {
    return NumberProblem::LeadingZero;
  }
  return NumberProblem::None;
}

std::string NumberProblemText(const std::string &Text, NumberProblem Problem) {
  std::string Quoted = "'" + Text + "'";
  switch (Problem) {
    case NumberProblem::None:
      return Quoted + " is a number";
    case NumberProblem::NotANumber:
      return Quoted + " is not a number (decimal, or hexadecimal with 0x)";
    case NumberProblem::Negative:
      return Quoted + " is negative; only values from 0 up are allowed";
    case NumberProblem::LeadingZero: {
      size_t First = Text.find_first_not_of('0');
      // "0377" suggests 377. Text of zeros alone has no other digit to start from, so it suggests
      // "0".
      const std::string Decimal = First == std::string::npos ? "0" : Text.substr(First);
      return Quoted + " has a leading 0, which some tools read as octal: write " + Decimal +
             " for decimal, or hexadecimal with 0x";
    }
    case NumberProblem::TooLarge:
      return Quoted + " is larger than 64 bits";
  }
  return Quoted;
}

std::optional<uint64_t> ParseNumber(const std::string &Text, bool *TooLarge) {
  uint64_t Value = 0;
  const NumberProblem Problem = ReadNumber(Text, Value);
  if (TooLarge != nullptr) {
    *TooLarge = Problem == NumberProblem::TooLarge;
  }
  if (Problem != NumberProblem::None) {
    return std::nullopt;
  }
  return Value;
}

}  // namespace tool
