// SPDX-License-Identifier: BSD-2-Clause-Patent
// The option table hook. Bytes 8-31 of the header and bits 2-7 of each type
// byte belong to the caller's buffer and are never written.
#include "OptionTableHook.h"

#include "HookDispatch.h"
#include "Kit/Memory.h"

static constexpr OPTION_WIDTH_TABLE mOptionWidths = MakeOptionWidthTable();

BOOLEAN BuildOptionTable(const SETTINGS_RECORD *Settings, UINT8 *Buffer, UINT32 *BufferSize) {
  if (Buffer == NULL || BufferSize == NULL) {
    return FALSE;
  }
  if (*BufferSize < OPTION_TABLE_CAPACITY) {
    *BufferSize = OPTION_TABLE_CAPACITY;
    return FALSE;
  }
  const UINT8 *Record = reinterpret_cast<const UINT8 *>(Settings);
  WriteLe32(Buffer, OPTION_TABLE_SIGNATURE);
  WriteLe32(Buffer + 4, OPTION_TABLE_VERSION);
  UINT8 *Entry = Buffer + OPTION_TABLE_HEADER_SIZE;
  // Entries go out width by width (8, 16, 32, then 64 bits), each in id
  // order: the rows of the four option id maps in turn.
  for (UINT8 WidthCode = OPTION_WIDTH_8; WidthCode <= OPTION_WIDTH_64; WidthCode++) {
    UINTN RecordOffset = SETTINGS_OPTIONS_OFFSET;
    for (UINT16 OptionId = 0; OptionId < SETTINGS_OPTION_COUNT; OptionId++) {
      const UINT8 Code = OptionWidthCodeIn(mOptionWidths, OptionId);
      const UINTN ValueSize = static_cast<UINTN>(1) << Code;
      if (Code == WidthCode) {
        WriteLe16(Entry, OptionId);
        Entry[OPTION_ENTRY_TYPE_OFFSET] =
            static_cast<UINT8>((Entry[OPTION_ENTRY_TYPE_OFFSET] & ~OPTION_TYPE_WIDTH_MASK) | WidthCode);
        CopyMem(Entry + OPTION_ENTRY_VALUE_OFFSET, Record + RecordOffset, ValueSize);
        Entry += OPTION_ENTRY_VALUE_OFFSET + ValueSize;
      }
      RecordOffset += ValueSize;
    }
  }
  WriteLe16(Entry, OPTION_TABLE_END);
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
