// SPDX-License-Identifier: BSD-2-Clause-Patent
// The option table hook. Bytes 8-31 of the header and bits 2-7 of each type
// byte belong to the caller's buffer and are never written.
#include "OptionTableHook.h"

#include "HookDispatch.h"
#include "Kit/Memory.h"

static constexpr OPTION_WIDE_ROWS mWideOptions = MakeWideOptionRows();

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
  UINT8 *Narrow = Entry[OPTION_WIDTH_8];
  UINT32 OptionId = 0;
  for (const UINT16 *Wide = mWideOptions.Rows;; Wide++) {
    const UINT32 NextWide = *Wide >> WIDE_ROW_ID_SHIFT;
    // Nine in ten options are one byte wide: the run up to the next wider
    // one goes out in the tight loop.
    for (; OptionId < NextWide; OptionId++) {
      WriteLe16(Narrow, static_cast<UINT16>(OptionId));
      Narrow[OPTION_ENTRY_TYPE_OFFSET] = static_cast<UINT8>(Narrow[OPTION_ENTRY_TYPE_OFFSET] & ~OPTION_TYPE_WIDTH_MASK);
      Narrow[OPTION_ENTRY_VALUE_OFFSET] = *Value++;
      Narrow += OPTION_ENTRY_VALUE_OFFSET + 1;
    }
    if (NextWide == SETTINGS_OPTION_COUNT) {
      break;
    }
    const UINT8 Code = static_cast<UINT8>(*Wide & OPTION_TYPE_WIDTH_MASK);
    UINT8 *Out = Entry[Code];
    WriteLe16(Out, static_cast<UINT16>(OptionId));
    Out[OPTION_ENTRY_TYPE_OFFSET] =
        static_cast<UINT8>((Out[OPTION_ENTRY_TYPE_OFFSET] & ~OPTION_TYPE_WIDTH_MASK) | Code);
    const UINTN Size = static_cast<UINTN>(1) << Code;
    for (UINTN Byte = 0; Byte < Size; Byte++) {
      Out[OPTION_ENTRY_VALUE_OFFSET + Byte] = Value[Byte];
    }
    Value += Size;
    Entry[Code] = Out + OPTION_ENTRY_VALUE_OFFSET + Size;
    OptionId++;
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
