// SPDX-License-Identifier: BSD-2-Clause-Patent
// The option table hook. Bytes 8-31 of the header and bits 2-7 of each type
// byte belong to the caller's buffer and are never written.
#include "OptionTableHook.h"

#include "HookDispatch.h"
#include "Kit/Memory.h"

static constexpr OPTION_WIDTH_TABLE mOptionWidths = MakeOptionWidthTable();

// Where the run of each width's entries starts behind the header.
struct OPTION_RUN_STARTS {
  UINT32 Offset[OPTION_WIDTH_64 + 1];
};

static constexpr OPTION_RUN_STARTS MakeOptionRunStarts() {
  OPTION_RUN_STARTS Starts{};
  for (UINT8 Code = OPTION_WIDTH_8; Code < OPTION_WIDTH_64; Code++) {
    Starts.Offset[Code + 1] =
        Starts.Offset[Code] + OptionCountOfWidth(Code) * (OPTION_ENTRY_VALUE_OFFSET + (1u << Code));
  }
  return Starts;
}

static constexpr OPTION_RUN_STARTS mOptionRunStarts = MakeOptionRunStarts();
static_assert(OPTION_TABLE_HEADER_SIZE + mOptionRunStarts.Offset[OPTION_WIDTH_64] + 2 == OPTION_TABLE_WRITTEN_SIZE);

BOOLEAN BuildOptionTable(const SETTINGS_RECORD *Settings, UINT8 *Buffer, UINT32 *BufferSize) {
  if (BufferSize == NULL) {
    return FALSE;
  }
  // A size query touches no buffer, so it may come without one.
  if (*BufferSize < OPTION_TABLE_CAPACITY) {
    *BufferSize = OPTION_TABLE_CAPACITY;
    return FALSE;
  }
  if (Buffer == NULL) {
    return FALSE;
  }
  const UINT8 *Record = reinterpret_cast<const UINT8 *>(Settings);
  WriteLe32(Buffer, OPTION_TABLE_SIGNATURE);
  WriteLe32(Buffer + 4, OPTION_TABLE_VERSION);
  // Entries go out width by width (8, 16, 32, then 64 bits), each in id
  // order: the rows of the four option id maps in turn. Where each width's
  // run starts is known when compiling, so one walk over the record fills
  // all four runs, each through its own cursor.
  UINT8 *Entry[OPTION_WIDTH_64 + 1];
  for (UINT8 Code = OPTION_WIDTH_8; Code <= OPTION_WIDTH_64; Code++) {
    Entry[Code] = Buffer + OPTION_TABLE_HEADER_SIZE + mOptionRunStarts.Offset[Code];
  }
  const UINT8 *Value = Record + SETTINGS_OPTIONS_OFFSET;
  for (UINT16 OptionId = 0; OptionId < SETTINGS_OPTION_COUNT; OptionId++) {
    const UINT8 Code = OptionWidthCodeIn(mOptionWidths, OptionId);
    UINT8 *Out = Entry[Code];
    WriteLe16(Out, OptionId);
    Out[OPTION_ENTRY_TYPE_OFFSET] =
        static_cast<UINT8>((Out[OPTION_ENTRY_TYPE_OFFSET] & ~OPTION_TYPE_WIDTH_MASK) | Code);
    // Most options are one byte wide: that byte goes first, any others after.
    const UINTN Size = static_cast<UINTN>(1) << Code;
    Out[OPTION_ENTRY_VALUE_OFFSET] = Value[0];
    for (UINTN Byte = 1; Byte < Size; Byte++) {
      Out[OPTION_ENTRY_VALUE_OFFSET + Byte] = Value[Byte];
    }
    Value += Size;
    Entry[Code] = Out + OPTION_ENTRY_VALUE_OFFSET + Size;
  }
  UINT8 *const End = Entry[OPTION_WIDTH_64];
  WriteLe16(End, OPTION_TABLE_END);
  return TRUE;
}

BOOLEAN EFIAPI OptionTableHook(SETTINGS_HOOK_PROTOCOL *, HOOK_DATA *HookData, SETTINGS_RECORD *Settings) {
  // The caller owns the hook data; refuse what cannot be followed rather
  // than write through it.
  if (HookData == NULL || HookData->Params == NULL) {
    return FALSE;
  }
  const OPTION_TABLE_REQUEST *Request = static_cast<const OPTION_TABLE_REQUEST *>(HookData->Params);
  return BuildOptionTable(Settings, Request->Buffer, Request->BufferSize);
}
