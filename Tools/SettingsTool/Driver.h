// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's own headers as the tool sees them. The public record header
// must come first: the driver folder has a header of the same name that
// includes it by its plain name.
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
