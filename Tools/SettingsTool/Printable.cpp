// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Printable.h"

#include <cstdint>
#include <cstdio>

namespace tool {

namespace {

// The length of the UTF-8 sequence at Text[At] and its code point, or 0
// for a byte that starts none: overlong forms, surrogates and values
// beyond U+10FFFF are no UTF-8.
size_t Sequence(const std::string &Text, size_t At, uint32_t &Point) {
  const auto Byte = [&](size_t I) { return static_cast<uint8_t>(Text[I]); };
  const uint8_t Lead = Byte(At);
  size_t Length;
  uint32_t Least;
  if (Lead < 0x80) {
    Point = Lead;
    return 1;
  }
  if ((Lead & 0xE0) == 0xC0) {
    Length = 2, Least = 0x80, Point = Lead & 0x1F;
  } else if ((Lead & 0xF0) == 0xE0) {
    Length = 3, Least = 0x800, Point = Lead & 0x0F;
  } else if ((Lead & 0xF8) == 0xF0) {
    Length = 4, Least = 0x10000, Point = Lead & 0x07;
  } else {
    return 0;
  }
  if (At + Length > Text.size()) {
    return 0;
  }
  for (size_t I = 1; I < Length; I++) {
    if ((Byte(At + I) & 0xC0) != 0x80) {
      return 0;
    }
    Point = (Point << 6) | (Byte(At + I) & 0x3F);
  }
  if (Point < Least || Point > 0x10FFFF || (Point >= 0xD800 && Point <= 0xDFFF)) {
    return 0;
  }
  return Length;
}

// Characters that reorder or break what a terminal shows after them: the
// bidirectional controls (LRM, RLM, ALM, embeddings, overrides, isolates)
// and the line and paragraph separators.
bool Reorders(uint32_t Point) {
  return Point == 0x061C || Point == 0x200E || Point == 0x200F || (Point >= 0x2028 && Point <= 0x202E) ||
         (Point >= 0x2066 && Point <= 0x2069);
}

std::string Escape(const char *Format, unsigned Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), Format, Value);
  return Text;
}

// Escapes (and, for Quoted, the JSON escapes of '"' and '\'), the result
// cut before the first character that starts beyond Limit.
std::string Render(const std::string &Text, size_t Limit, bool Json) {
  std::string Out;
  size_t At = 0;
  while (At < Text.size()) {
    if (Limit != 0 && At >= Limit) {
      return Out + "...";
    }
    uint32_t Point = 0;
    const size_t Length = Sequence(Text, At, Point);
    if (Length == 0) {
      Out += Escape("\\x%02X", static_cast<uint8_t>(Text[At]));
      At++;
      continue;
    }
    if (Point < 0x20 || (Point >= 0x7F && Point < 0xA0) || Reorders(Point)) {
      Out += Escape("\\u%04x", Point);
    } else if (Json && (Point == '"' || Point == '\\')) {
      Out += '\\';
      Out += static_cast<char>(Point);
    } else {
      Out.append(Text, At, Length);
    }
    At += Length;
  }
  return Out;
}

}  // namespace

std::string Printable(const std::string &Text, size_t Limit) { return Render(Text, Limit, false); }

std::string SizeNote(const std::string &Text, size_t Limit) {
  return Limit != 0 && Text.size() > Limit ? " (" + std::to_string(Text.size()) + " bytes)" : "";
}

std::string ShownPath(const std::string &Path) { return Printable(Path, kShownPath) + SizeNote(Path, kShownPath); }

// Built in place: g++ 12 at -O3 takes the two concatenations for copies that
// may overlap (-Wrestrict), which they cannot.
std::string Quoted(const std::string &Text, size_t Limit) {
  std::string Out(1, '"');
  Out += Render(Text, Limit, true);
  Out += '"';
  return Out;
}

std::string ByteCount(size_t Count) { return std::to_string(Count) + (Count == 1 ? " byte" : " bytes"); }

std::string JsonSafe(const std::string &Text) {
  std::string Out;
  size_t At = 0;
  while (At < Text.size()) {
    uint32_t Point = 0;
    const size_t Length = Sequence(Text, At, Point);
    if (Length == 0) {
      Out += Escape("\\x%02X", static_cast<uint8_t>(Text[At]));
      At++;
    } else {
      Out.append(Text, At, Length);
      At += Length;
    }
  }
  return Out;
}

}  // namespace tool
