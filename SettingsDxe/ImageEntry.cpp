// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry point: library constructors in their fixed order, then the
// driver entry. No revision is required and no unload handler is registered,
// so the image stays resident. When the driver entry fails the firmware
// unloads the image; no destructor runs, since what the libraries published
// lives in pool and stays valid for the drivers that hold it.
#include "HeapList/HeapListLibrary.h"
#include "DebugChannels/DebugChannels.h"
#include "Kit/Constructors.h"
#include "Kit/Debug.h"
#include "SettingsDriver.h"

typedef EFI_STATUS(EFIAPI *LIBRARY_CONSTRUCTOR)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The debug channels need neither argument; this gives their constructor the
// table's shape.
static EFI_STATUS EFIAPI DebugChannelLibraryConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  return DebugChannelConstructor();
}

static constexpr LIBRARY_CONSTRUCTOR mLibraryConstructors[] = {
    ServiceTableConstructor, RuntimeServicesConstructor, EmptyConstructor,
    HobListConstructor,      HeapListConstructor,        DebugChannelLibraryConstructor,
};

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A failing constructor is reported and the load goes on.
  for (LIBRARY_CONSTRUCTOR Constructor : mLibraryConstructors) {
    AssertEfiError(Constructor(ImageHandle, SystemTable));
  }
  return SettingsDriverEntry(ImageHandle, SystemTable);
}
