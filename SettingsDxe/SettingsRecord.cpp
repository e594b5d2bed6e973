// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loading of the settings record from the setup variable "UlxSetupRqw".
// Consumes: runtime services GetVariable (never SetVariable), the board
// override. Produces: the filled record.
#include "SettingsRecordOps.h"

#include "BoardGpio/BoardGpio.h"
#include "Kit/Debug.h"
#include "Kit/Memory.h"
#include "Kit/Services.h"
#include "OptionCatalogue.h"

static constexpr CHAR16 mSettingsVariableName[] = SETTINGS_VARIABLE_NAME_CHARS;
static constexpr EFI_GUID mSettingsVariableGuid = SETTINGS_VARIABLE_GUID;
static_assert(sizeof(mSettingsVariableName) == 12 * sizeof(CHAR16));

static constexpr UINT32 DEFAULTS_BEFORE_OVERRIDE = BOARD_OVERRIDE_OFFSET - SETTINGS_HEADER_SIZE;
static constexpr UINT32 DEFAULTS_AFTER_OVERRIDE = SETTINGS_USED_LENGTH - BOARD_OVERRIDE_OFFSET - 1;

static EFI_STATUS ReadSettingsVariable(UINTN *Size, VOID *Data) {
  return gRT->GetVariable(const_cast<CHAR16 *>(mSettingsVariableName), const_cast<EFI_GUID *>(&mSettingsVariableGuid),
                          NULL, Size, Data);
}

static VOID LoadSettingsDefaults(SETTINGS_RECORD *Record) {
  WriteSettingsDefaults(Record);
  StampSettingsRecord(Record);
}

// After a second read that did not give a whole record the firmware may
// have written part of one: nothing of it may survive into the defaults.
static VOID DiscardStoredRecord(SETTINGS_RECORD *Record) { ZeroMem(Record, sizeof(*Record)); }

static VOID ReportWrongSize(UINTN Size) {
  DebugPrint(DEBUG_ERROR, "No QZB Variable, Force loading QZB variable default value.(OrgSize=0x%x, NewSize=0x%x)\n",
             Size, static_cast<UINTN>(SETTINGS_RECORD_SIZE));
}

VOID WriteSettingsDefaults(SETTINGS_RECORD *Record) {
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Record);
  Record->UsedLength = SETTINGS_USED_LENGTH;
  CopyMem(Bytes + SETTINGS_HEADER_SIZE, mSettingsDefaultImage, DEFAULTS_BEFORE_OVERRIDE);
  CopyMem(Bytes + BOARD_OVERRIDE_OFFSET + 1, mSettingsDefaultImage + DEFAULTS_BEFORE_OVERRIDE + 1,
          DEFAULTS_AFTER_OVERRIDE);
  Record->LayoutId = SETTINGS_DEFAULTS_ID;
}

VOID StampSettingsRecord(SETTINGS_RECORD *Record) {
  Record->UsedLength = SETTINGS_USED_LENGTH;
  ApplyBoardOverride(Record);
  Record->LayoutId = SETTINGS_STAMP_ID;
}

VOID LoadSettingsRecord(SETTINGS_RECORD *Record) {
  // A size of 0 only asks for the stored size.
  UINTN Size = 0;
  EFI_STATUS Status = ReadSettingsVariable(&Size, Record);
  if (Status != EFI_BUFFER_TOO_SMALL || Size != SETTINGS_RECORD_SIZE) {
    ReportWrongSize(Size);
    LoadSettingsDefaults(Record);
    return;
  }

  Status = ReadSettingsVariable(&Size, Record);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "No QZB Variable, Force loading QZB variable default value.(Status=0x%x)\n", Status);
    DiscardStoredRecord(Record);
    LoadSettingsDefaults(Record);
    return;
  }
  // The variable may have changed between the two reads: a record of any
  // other size is never used, not even in part.
  if (Size != SETTINGS_RECORD_SIZE) {
    ReportWrongSize(Size);
    DiscardStoredRecord(Record);
    LoadSettingsDefaults(Record);
    return;
  }

  // Merge: the stored option bytes over fresh defaults. Scratch is cleared so
  // that no stack contents reach the header rest or the tail.
  SETTINGS_RECORD Scratch;
  ZeroMem(&Scratch, sizeof(Scratch));
  WriteSettingsDefaults(&Scratch);
  StampSettingsRecord(Record);
  DebugPrint(DEBUG_ERROR, "Found QZB Variable: oID=0x%08x, nID=0x%08x, Offset = 0x%08x\n", Record->LayoutId,
             Scratch.LayoutId, Record->UsedLength);
  CopyMem(reinterpret_cast<UINT8 *>(&Scratch) + SETTINGS_HEADER_SIZE,
          reinterpret_cast<UINT8 *>(Record) + SETTINGS_HEADER_SIZE, SETTINGS_USED_LENGTH - SETTINGS_HEADER_SIZE);
  CopyMem(Record, &Scratch, sizeof(Scratch));
}
