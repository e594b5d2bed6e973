// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's own headers as the tool sees them: the public C records and
// protocols with C linkage, then the driver's C++ headers.
#pragma once

extern "C" {
#include "Kit/Uefi.h"
#include "SettingsRecord.h"
#include "OptionTable.h"
#include "SettingsHook.h"
}
#include "FamilyTokenMaps.h"
#include "HookDispatch.h"
#include "OptionTableHook.h"
#include "SettingsDriver.h"

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
