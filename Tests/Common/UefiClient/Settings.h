// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver as a client meets it: the stored settings variable, a fixed
// byte sequence the runners recompute, and the option table the hook
// exports, decoded back into record bytes. Sizes and offsets are the test
// side's own (Simulator/Platform/PlatformValues.h); the hook's types are the
// public header's.
#ifndef UEFI_CLIENT_SETTINGS_H_
#define UEFI_CLIENT_SETTINGS_H_

// The public records take their type names from the kit, included first.
#include "UefiClient/Uefi.h"
#include "SettingsHook.h"

constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A fixed sequence the runners recompute: a 32-bit LCG
// (state = state * 1103515245 + 12345) seeded with Seed, each byte being
// bits 23..16 of the state after a step.
VOID FillSequence(UINT8 *Data, UINT32 Size, UINT32 Seed);

// Stores Size bytes as the settings variable, non-volatile with boot and
// runtime access; Size 0 deletes it.
EFI_STATUS StoreSettingsVariable(const UINT8 *Data, UINT32 Size);

// The option table call: Buffer and *Capacity as a request, hook data
// pointing to it; *Capacity afterwards is what the driver asks for.
EFI_STATUS ExportOptionTable(SETTINGS_HOOK_PROTOCOL *Hook, UINT8 *Buffer, UINT32 *Capacity);

struct TableSummary {
  BOOLEAN Valid;
  UINT32 Problem;  // byte offset where decoding stopped
  UINT32 Entries;
  UINT32 PerWidth[4];
  UINT32 EndAt;
};

// Rebuilds record bytes 33..638 into gDecodedRecord from the first Size
// bytes of an exported table: every id must appear once, its field lying
// behind those of all lower ids.
TableSummary DecodeTable(const UINT8 *Table, UINT32 Size);
extern UINT8 gDecodedRecord[platform::kSettingsUsedLength];

// "<Kind> <offset> <hex>" lines of the table's first Size bytes, 32 bytes a
// line, the offset in four hex digits.
VOID DumpTable(const char *Kind, const UINT8 *Table, UINT32 Size);

#endif
