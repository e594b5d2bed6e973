#include "Numbers.h"

namespace tool {

std::optional<uint64_t> ParseNumber(const std::string &Text, bool *TooLarge) {
  if (TooLarge != nullptr) {
    *TooLarge = false;
  }
  int Base = 10;
  size_t Start = 0;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Start = 2;
  }
  if (Start == Text.size()) {
    return std::nullopt;
  }
  uint64_t Value = 0;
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
      return std::nullopt;
    }
    if (Value > (~0ull - Digit) / static_cast<unsigned>(Base)) {
      if (TooLarge != nullptr) {
        *TooLarge = true;
      }
      return std::nullopt;
    }
    Value = Value * static_cast<unsigned>(Base) + Digit;
  }
  return Value;
}

}  // namespace tool
