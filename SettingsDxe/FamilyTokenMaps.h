// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which option of the settings record drives which bit of the configuration
// tokens that the family hook writes. Every row is checked against the option
// catalogue at compile time, so a catalogue change that moves a field breaks
// the build instead of the tokens.
#ifndef SETTINGS_FAMILY_TOKEN_MAPS_H_
#define SETTINGS_FAMILY_TOKEN_MAPS_H_

#include "Kit/Uefi.h"
// The public record and hook types; the catalogue places the options in it.
#include "SettingsHook.h"
#include "OptionCatalogue.h"

// A tri-state option with this value leaves its token bit as the token holds
// it; 0 clears the bit and every other value sets it.
constexpr UINT8 OPTION_NO_CHANGE = 0x0F;

// Configuration token numbers.
constexpr UINTN FAMILY_TOKEN_485 = 485;  // 32 bits
constexpr UINTN FAMILY_TOKEN_498 = 498;  // 64 bits
constexpr UINTN FAMILY_TOKEN_591 = 591;  // 64 bits
constexpr UINTN FAMILY_TOKEN_559 = 559;  // 8 bits

// Each token with the size in bytes the hook reads and writes it with, by
// ascending number.
struct FAMILY_TOKEN {
  UINT16 Number;
  UINT8 Size;
};
inline constexpr FAMILY_TOKEN mFamilyTokens[] = {
    {FAMILY_TOKEN_485, 4},
    {FAMILY_TOKEN_498, 8},
    {FAMILY_TOKEN_559, 1},
    {FAMILY_TOKEN_591, 8},
};
static_assert(FAMILY_TOKEN_485 < FAMILY_TOKEN_498 && FAMILY_TOKEN_498 < FAMILY_TOKEN_559 &&
              FAMILY_TOKEN_559 < FAMILY_TOKEN_591);

// One tri-state option and the token bit it drives.
struct OPTION_TOKEN_BIT {
  UINT16 RecordOffset;
  UINT16 OptionId;
  UINT8 TokenBit;
};

// Token 485: bits 0-4, 13-15, 17-25 and 28-31 are driven by no option. The
// options at 576, 578, 580 and 582 lie between these fields and are not read.
inline constexpr OPTION_TOKEN_BIT mToken485Bits[] = {
    {569, 416, 5},  {570, 417, 6},  {571, 418, 7},  {572, 419, 8},  {573, 420, 9},  {574, 421, 10},
    {575, 422, 11}, {577, 424, 12}, {579, 426, 16}, {581, 428, 26}, {583, 430, 27},
};

// A run of options at consecutive offsets and ids driving the bits from 0
// up, the lowest record offset driving the lowest bit: option FirstId + n at
// FirstOffset + n drives bit n.
struct OPTION_TOKEN_BIT_RUN {
  UINT16 FirstOffset;
  UINT16 FirstId;
  UINT8 Count;
};

// Token 498: all 64 bits, options 333-396 at offsets 486-549.
inline constexpr OPTION_TOKEN_BIT_RUN mToken498Bits = {486, 333, 64};

// Token 559: all 8 bits, options 401-408 at offsets 554-561.
inline constexpr OPTION_TOKEN_BIT_RUN mToken559Bits = {554, 401, 8};

// Token 591: only byte 4 (bits 32-39) changes. It holds two fields of four
// bits, each a tri-state switch bit with a 3-bit value above it that is
// loaded when the switch sets its bit.
struct OPTION_SWITCHED_FIELD {
  UINT16 SwitchOffset;
  UINT16 SwitchId;
  UINT16 ValueOffset;
  UINT16 ValueId;
  UINT8 FieldShift;  // the switch bit within the byte; the value sits above it
};

constexpr UINT32 TOKEN_591_BYTE_SHIFT = 32;
constexpr UINT8 SWITCHED_FIELD_MASK = 0x0F;
constexpr UINT8 SWITCHED_VALUE_MASK = 0x07;

// Applied in this order: the low field first.
inline constexpr OPTION_SWITCHED_FIELD mToken591Fields[] = {
    {550, 397, 551, 398, 0},
    {552, 399, 553, 400, 4},
};

// Compile-time checks against the catalogue.
constexpr bool IsOneByteOption(UINT32 Offset, UINT32 Id) {
  return OptionOffset(Id) == Offset && OptionWidthCode(Id) == OPTION_WIDTH_8;
}

// Rows [First, First + Count): each a one-byte option where the catalogue
// puts it. Checked a slice at a time to stay within the compiler's budget for
// one constant evaluation.
constexpr bool TokenBitsMatchCatalogue(const OPTION_TOKEN_BIT *Rows, UINT32 First, UINT32 Count) {
  for (UINT32 Row = First; Row < First + Count; Row++) {
    if (!IsOneByteOption(Rows[Row].RecordOffset, Rows[Row].OptionId)) {
      return false;
    }
  }
  return true;
}

constexpr bool TokenBitsMatchCatalogue(const OPTION_TOKEN_BIT_RUN &Run, UINT32 First, UINT32 Count) {
  for (UINT32 Bit = First; Bit < First + Count; Bit++) {
    if (!IsOneByteOption(Run.FirstOffset + Bit, Run.FirstId + Bit)) {
      return false;
    }
  }
  return true;
}

// Every bit inside the token, and no bit driven twice.
template <UINT32 Count>
constexpr bool TokenBitsDistinct(const OPTION_TOKEN_BIT (&Rows)[Count], UINT32 Width) {
  UINT64 Seen = 0;
  for (const OPTION_TOKEN_BIT &Row : Rows) {
    const UINT64 Bit = 1ull << Row.TokenBit;
    if (Row.TokenBit >= Width || (Seen & Bit) != 0) {
      return false;
    }
    Seen |= Bit;
  }
  return true;
}

constexpr bool SwitchedFieldsMatchCatalogue() {
  for (const OPTION_SWITCHED_FIELD &Field : mToken591Fields) {
    if (!IsOneByteOption(Field.SwitchOffset, Field.SwitchId) || !IsOneByteOption(Field.ValueOffset, Field.ValueId) ||
        Field.FieldShift > 4) {
      return false;
    }
  }
  return true;
}

constexpr UINT32 TOKEN_485_DRIVEN = sizeof(mToken485Bits) / sizeof(mToken485Bits[0]);
static_assert(TOKEN_485_DRIVEN == 11);
static_assert(TokenBitsMatchCatalogue(mToken485Bits, 0, 6));
static_assert(TokenBitsMatchCatalogue(mToken485Bits, 6, TOKEN_485_DRIVEN - 6));
static_assert(TokenBitsDistinct(mToken485Bits, 32));
static_assert(mToken498Bits.Count == 64 && mToken559Bits.Count == 8);
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 0, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 8, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 16, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 24, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 32, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 40, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 48, 8));
static_assert(TokenBitsMatchCatalogue(mToken498Bits, 56, 8));
static_assert(TokenBitsMatchCatalogue(mToken559Bits, 0, 8));
static_assert(SwitchedFieldsMatchCatalogue());
static_assert(TOKEN_485_DRIVEN + mToken498Bits.Count + mToken559Bits.Count + 2 * 2 == 87, "87 options drive tokens");

#endif
