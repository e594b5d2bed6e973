// The option table hook. Bytes 8-31 of the header and bits 2-7 of each type
// byte belong to the caller's buffer and are never written.
#include "OptionTableHook.h"

#include "HookDispatch.h"
#include "Kit/Memory.h"

constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_8> mOptionIdMap8 = MakeOptionIdMap<OPTION_WIDTH_8>();
constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_16> mOptionIdMap16 = MakeOptionIdMap<OPTION_WIDTH_16>();
constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_32> mOptionIdMap32 = MakeOptionIdMap<OPTION_WIDTH_32>();
constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_64> mOptionIdMap64 = MakeOptionIdMap<OPTION_WIDTH_64>();

static_assert(mOptionIdMap8.Rows[0].OptionId == 0 && mOptionIdMap8.Rows[0].RecordOffset == 33);
static_assert(mOptionIdMap8.Rows[439].OptionId == 485 && mOptionIdMap8.Rows[439].RecordOffset == 638);
static_assert(mOptionIdMap16.Rows[0].OptionId == 12 && mOptionIdMap16.Rows[0].RecordOffset == 48);
static_assert(mOptionIdMap16.Rows[8].OptionId == 287 && mOptionIdMap16.Rows[8].RecordOffset == 418);
static_assert(mOptionIdMap32.Rows[0].OptionId == 7 && mOptionIdMap32.Rows[0].RecordOffset == 40);
static_assert(mOptionIdMap32.Rows[36].OptionId == 309 && mOptionIdMap32.Rows[36].RecordOffset == 459);
static_assert(mOptionIdMap64.Rows[0].OptionId == OPTION_TABLE_END && mOptionIdMap64.Rows[0].RecordOffset == 0);

struct OPTION_ID_MAP_WIDTH {
  const OPTION_ID_MAP *Rows;
  UINT8 WidthCode;
};

// Entries go out list by list: 8-, 16-, 32-, then 64-bit options.
static constexpr OPTION_ID_MAP_WIDTH mOptionIdMaps[] = {
    {mOptionIdMap8.Rows, OPTION_WIDTH_8},
    {mOptionIdMap16.Rows, OPTION_WIDTH_16},
    {mOptionIdMap32.Rows, OPTION_WIDTH_32},
    {mOptionIdMap64.Rows, OPTION_WIDTH_64},
};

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
  for (const OPTION_ID_MAP_WIDTH &Map : mOptionIdMaps) {
    const UINTN ValueSize = static_cast<UINTN>(1) << Map.WidthCode;
    for (const OPTION_ID_MAP *Row = Map.Rows; Row->OptionId != OPTION_TABLE_END; Row++) {
      WriteLe16(Entry, Row->OptionId);
      Entry[OPTION_ENTRY_TYPE_OFFSET] =
          static_cast<UINT8>((Entry[OPTION_ENTRY_TYPE_OFFSET] & ~OPTION_TYPE_WIDTH_MASK) | Map.WidthCode);
      CopyMem(Entry + OPTION_ENTRY_VALUE_OFFSET, Record + Row->RecordOffset, ValueSize);
      Entry += OPTION_ENTRY_VALUE_OFFSET + ValueSize;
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
