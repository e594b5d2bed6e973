// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug-print formatting: a captured message as firmware prints it.
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Simulator/FirmwareInternal.h"
#include "Simulator/Platform/FormatScan.h"

namespace sim::detail {

using namespace platform;

namespace {

// A body already as wide as Width comes back whole, so padding never truncates. Left wins over
// Zero, because zeros behind a number would change its value.
std::string Pad(std::string Body, size_t Width, bool Left, bool Zero) {
  if (Body.size() >= Width) {
    return Body;
  }
  const size_t Fill = Width - Body.size();
  if (Left) {
    return Body + std::string(Fill, ' ');
  }
  if (Zero) {
    // The zeros go between the sign and the digits: "-42" at width 6 becomes "-00042", where plain
    // filling in front would give "000-42".
    const size_t SignLength = (!Body.empty() && (Body[0] == '-' || Body[0] == '+' || Body[0] == ' ')) ? 1 : 0;
    return Body.substr(0, SignLength) + std::string(Fill, '0') + Body.substr(SignLength);
  }
  return std::string(Fill, ' ') + Body;
}

// Renders each piece the shared format scanner reads, taking the argument
// slots in the order firmware does: width, precision, then the value.
struct Renderer {
  SlotReader &Slots;
  std::string Out;

  void Literal(const char *Text, size_t Length) { Out.append(Text, Length); }

  void Convert(const format_scan::Conversion &C) {
    const size_t Width = C.WidthFromArgument ? static_cast<size_t>(Slots.Next()) : C.Width;
    std::optional<size_t> Precision;
    if (C.HasPrecision) {
      // A precision from the arguments takes its slot for every letter, though only the string
      // conversions use the number. Skipping it would shift all later values by one slot.
      Precision = C.PrecisionFromArgument ? static_cast<size_t>(Slots.Next()) : C.Precision;
    }
    const bool Left = C.Left, Zero = C.Zero, Plus = C.Plus, Space = C.Space;
    const bool Long = C.Longs > 0;
    const char Conversion = C.Letter;
    // With no conversion letter nothing is printed and no value is taken, but a width or precision
    // slot read above stays consumed.
    if (Conversion == 0) {
      return;
    }
    char Buffer[64];
    switch (Conversion) {
      case '%':
        Out.push_back('%');
        break;
      case 'd':
      case 'i': {
        const uint64_t Raw = Slots.Next();
        // Without an l modifier only the low 32 bits of the slot count, and they are
        // sign-extended: a slot of 0xFFFFFFFF prints as -1, but as 4294967295 with the modifier.
        const int64_t Value = Long ? static_cast<int64_t>(Raw) : static_cast<int32_t>(static_cast<uint32_t>(Raw));
        std::snprintf(Buffer, sizeof(Buffer), Plus ? "%+" PRId64 : (Space ? "% " PRId64 : "%" PRId64), Value);
        Out += Pad(Buffer, Width, Left, Zero);
        break;
      }
      case 'u': {
        const uint64_t Raw = Slots.Next();
        // The upper half of the slot is dropped unless the conversion is long, so
        // 0xFFFFFFFF00000001 prints as 1.
        std::snprintf(Buffer, sizeof(Buffer), "%" PRIu64, Long ? Raw : static_cast<uint32_t>(Raw));
        Out += Pad(Buffer, Width, Left, Zero);
        break;
      }
      case 'x':
      case 'X': {
        const uint64_t Raw = Slots.Next();
        std::snprintf(Buffer, sizeof(Buffer), Conversion == 'x' ? "%" PRIx64 : "%" PRIX64,
                      Long ? Raw : static_cast<uint32_t>(Raw));
        Out += Pad(Buffer, Width, Left, Zero);
        break;
      }
      case 'p':
        // Pointers take the full 64-bit slot whatever the modifiers, as 16 upper-case digits. Zero
        // padding is already in the format, so Pad only fills with spaces.
        std::snprintf(Buffer, sizeof(Buffer), "%016" PRIX64, Slots.Next());
        Out += Pad(Buffer, Width, Left, false);
        break;
      case 'c':
        Out += Pad(std::string(1, static_cast<char>(Slots.Next())), Width, Left, false);
        break;
      case 'a': {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the slot holds the pointer the caller passed
        const char *Text = reinterpret_cast<const char *>(Slots.Next());
        std::string Body = Text != nullptr ? std::string(Text) : std::string("<null string>");
        // The cut comes before the padding, so "%8.3a" with "abcdef" gives five spaces and "abc".
        // The text for a null pointer is cut in the same way.
        if (Precision && Body.size() > *Precision) {
          Body.resize(*Precision);
        }
        Out += Pad(Body, Width, Left, false);
        break;
      }
      case 's':
      case 'S': {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the slot holds the pointer the caller passed
        const CHAR16 *Text = reinterpret_cast<const CHAR16 *>(Slots.Next());
        // Narrow gives one output character per CHAR16, so the precision and width below count
        // 16-bit units.
        std::string Body = Text != nullptr ? Narrow(NameOf(Text)) : std::string("<null string>");
        if (Precision && Body.size() > *Precision) {
          Body.resize(*Precision);
        }
        Out += Pad(Body, Width, Left, false);
        break;
      }
      case 'g': {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the slot holds the pointer the caller passed
        const EFI_GUID *Guid = reinterpret_cast<const EFI_GUID *>(Slots.Next());
        Out += Pad(Guid != nullptr ? GuidText(*Guid) : std::string("<null guid>"), Width, Left, false);
        break;
      }
      case 'r':
        Out += Pad(StatusText(Slots.Next()), Width, Left, false);
        break;
      default:
        // Not a conversion this firmware knows: shown as written, no slot.
        Out.push_back('%');
        Out.push_back(Conversion);
        break;
    }
  }
};

}  // namespace

// Slots is used by reference, so the caller can read from it afterwards which arguments the
// conversions took. A null format returns early and takes none.
std::string FormatMessage(const char *Format, SlotReader &Slots) {
  if (Format == nullptr) {
    return "<null format>";
  }
  Renderer Render{Slots, {}};
  format_scan::ScanFormat(Format, Render);
  return Render.Out;
}

}  // namespace sim::detail
