// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiClient/Settings.h"

#include "UefiClient/Console.h"

using platform::kOptionEntryTypeOffset;
using platform::kOptionEntryValueOffset;
using platform::kSettingsOptionCount;
using platform::kSettingsUsedLength;

// Produces test bytes, stores them as the settings variable, asks the hook for its option table
// and turns that table back into record bytes. DecodeTable works in two passes that share the
// mOptionWidth and mOptionValueAt arrays, and leaves its result in gDecodedRecord, which the next
// call clears. The arithmetic in FillSequence relies on unsigned wrap-around: seed 1 gives state
// 1103527590 and a first byte of 0xC6.
VOID FillSequence(UINT8 *Data, UINT32 Size, UINT32 Seed) {
  UINT32 State = Seed;
  for (UINT32 Index = 0; Index < Size; Index++) {
    State = State * 1103515245u + 12345u;
    Data[Index] = static_cast<UINT8>(State >> 16);
  }
}

EFI_STATUS StoreSettingsVariable(const UINT8 *Data, UINT32 Size) {
  if (Size == 0) {
    return gRT->SetVariable(gVariableName, &gVariableGuid, 0, 0, nullptr);
  }
  return gRT->SetVariable(gVariableName, &gVariableGuid, kVariableAttributes, Size, const_cast<UINT8 *>(Data));
}

// NOLINTNEXTLINE(readability-non-const-parameter): the hook writes the table and its size through the request
EFI_STATUS ExportOptionTable(SETTINGS_HOOK_PROTOCOL *Hook, UINT8 *Buffer, UINT32 *Capacity) {
  // The request carries the Capacity pointer itself, so the hook can write the size back to the
  // caller.
  OPTION_TABLE_REQUEST Request = {Buffer, Capacity};
  HOOK_DATA Data = {0, &Request};
  return Hook->InvokeHook(Hook, &Data, platform::kHookIdOptionTable);
}

UINT8 gDecodedRecord[kSettingsUsedLength];

namespace {

// Indexed by option id; width 0 marks an id not yet seen, which exposes both duplicates and gaps.
UINT8 mOptionWidth[kSettingsOptionCount];
UINT16 mOptionValueAt[kSettingsOptionCount];

}  // namespace

TableSummary DecodeTable(const UINT8 *Table, UINT32 Size) {
  TableSummary Summary = {};
  FillBytes(mOptionWidth, sizeof(mOptionWidth), 0);
  FillBytes(gDecodedRecord, sizeof(gDecodedRecord), 0);
  UINT32 Position = platform::kOptionTableHeaderSize;
  for (;;) {
    if (Position + 2 > Size) {
      Summary.Problem = Position;
      return Summary;
    }
    const UINT32 Id = static_cast<UINT32>(Table[Position] | (Table[Position + 1] << 8));
    if (Id == platform::kOptionTableEnd) {
      Summary.EndAt = Position;
      break;
    }
    const UINT32 Code = Table[Position + kOptionEntryTypeOffset] & platform::kOptionTypeWidthMask;
    // The code is a power of two: code 0 is a 1-byte value, code 3 an 8-byte one.
    const UINT32 Width = 1u << Code;
    // The range test on Id comes first because it guards the array lookup after it and the writes
    // below.
    if (Id >= kSettingsOptionCount || mOptionWidth[Id] != 0 || Position + kOptionEntryValueOffset + Width > Size) {
      Summary.Problem = Position;
      return Summary;
    }
    mOptionWidth[Id] = static_cast<UINT8>(Width);
    mOptionValueAt[Id] = static_cast<UINT16>(Position + kOptionEntryValueOffset);
    Summary.Entries++;
    Summary.PerWidth[Code]++;
    Position += kOptionEntryValueOffset + Width;
  }
  UINT32 Offset = platform::kSettingsOptionsOffset;
  // Entries may come in any order in the table; walking the ids upwards packs their values in
  // record order. A missing id stops the rebuild and is reported at the end marker's offset.
  for (UINT32 Id = 0; Id < kSettingsOptionCount; Id++) {
    if (mOptionWidth[Id] == 0 || Offset + mOptionWidth[Id] > kSettingsUsedLength) {
      Summary.Problem = Summary.EndAt;
      return Summary;
    }
    CopyBytes(&gDecodedRecord[Offset], &Table[mOptionValueAt[Id]], mOptionWidth[Id]);
    Offset += mOptionWidth[Id];
  }
  Summary.Valid = Offset == kSettingsUsedLength ? TRUE : FALSE;
  return Summary;
}

VOID DumpTable(const char *Kind, const UINT8 *Table, UINT32 Size) {
  for (UINT32 Offset = 0; Offset < Size; Offset += 32) {
    Put(Kind);
    PutChar(' ');
    PutHexDigits(Offset, 4, '0', TRUE);
    PutChar(' ');
    // The last line may be shorter: a Size of 40 gives 32 bytes at 0000 and 8 at 0020.
    PutBytes(Table + Offset, Size - Offset < 32 ? Size - Offset : 32);
    EndLine();
  }
}
