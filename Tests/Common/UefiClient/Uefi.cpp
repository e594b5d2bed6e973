// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiClient/Uefi.h"

#include "UefiClient/Console.h"

// Holds the image handle, the firmware tables and the GUIDs that the rest of the client works
// through. ClientInit fills the handle, the table pointers and gVariableName, so it has to run
// before any code that uses gBS or gRT. The GUIDs need no such step, being set at compile time.
EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

// With constinit the build fails if a GUID would need code at startup to initialize it.
constinit EFI_GUID gLoadedImageGuid = platform::kLoadedImageProtocolGuid;
constinit EFI_GUID gLoadedImageDevicePathGuid = platform::kLoadedImageDevicePathProtocolGuid;
constinit EFI_GUID gDevicePathGuid = platform::kDevicePathProtocolGuid;
constinit EFI_GUID gFileSystemGuid = platform::kSimpleFileSystemProtocolGuid;
constinit EFI_GUID gFirmwareVolume2Guid = platform::kFirmwareVolume2ProtocolGuid;
constinit EFI_GUID gGlobalVariableGuid = platform::kGlobalVariableGuid;
constinit EFI_GUID gImageSecurityDatabaseGuid = platform::kImageSecurityDatabaseGuid;
constinit EFI_GUID gHobListGuid = platform::kHobListGuid;
constinit EFI_GUID gPcdGuid = platform::kPcdProtocolGuid;
constinit EFI_GUID gDebugPrintGuid = platform::kDebugPrintProtocolGuid;
constinit EFI_GUID gHookGuid = platform::kSettingsHookProtocolGuid;
constinit EFI_GUID gHeapListGuid = platform::kHeapListProtocolGuid;
constinit EFI_GUID gHeapBufferGuid = platform::kHeapBufferHobGuid;
constinit EFI_GUID gVariableGuid = platform::kSettingsVariableGuid;

// Filled by ClientInit: the services take the name by non-const pointer.
CHAR16 gVariableName[sizeof(platform::kSettingsVariableName) / sizeof(CHAR16)];

VOID ClientInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  // The array is declared with the constant's own size, so this copies the whole of it.
  CopyBytes(gVariableName, platform::kSettingsVariableName, sizeof(gVariableName));
  ConsoleInit(SystemTable);
  // A timeout of 0 disables the watchdog timer.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
}

// Comparing bytes is exact here because an EFI_GUID is 16 bytes without padding.
BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *Left = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Right = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
