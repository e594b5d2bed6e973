// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The platform side of the platform test, as a platform team would write it.

  The settings driver prints through a debug-print protocol of its own; this
  driver installs it and hands every message to the platform's DebugVPrint,
  so the driver's messages land in the firmware's debug log. It is
  dispatched before the settings driver (its dependency is TRUE, the
  driver's waits for variable services).

  When the settings driver publishes its hook protocol, this driver calls
  the family hook once, as processor-initialisation code would, and logs the
  four configuration tokens before and after, read by name: through the
  numbers the platform's build gave them. Where the build gave them the
  numbers 485, 498, 591 and 559, the hook's bare numbers are these entries.

  Log lines: "SettingsPlatform: <what> key=value ...".
**/

#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <SettingsHook.h>

//
// The settings driver's debug-print protocol: an error level, a format in
// this firmware's print syntax and one 8-byte slot per conversion, which is
// what VA_LIST is on X64.
//
typedef VOID(EFIAPI *SETTINGS_DEBUG_PRINT)(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST Marker);

typedef struct {
  SETTINGS_DEBUG_PRINT DebugPrint;
} SETTINGS_DEBUG_PRINT_PROTOCOL;

STATIC VOID *mHookRegistration;

STATIC
VOID EFIAPI ForwardDebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  DebugVPrint(ErrorLevel, Format, Marker);
}

STATIC SETTINGS_DEBUG_PRINT_PROTOCOL mDebugPrint = {ForwardDebugPrint};

STATIC
VOID LogTokens(IN CONST CHAR8 *When) {
  DEBUG((DEBUG_INFO,
         "SettingsPlatform: tokens when=%a n485=%ld v485=0x%lx n498=%ld v498=0x%lx n591=%ld v591=0x%lx n559=%ld "
         "v559=0x%lx\n",
         When, (UINT64)PcdToken(PcdSettingsToken485), (UINT64)PcdGet32(PcdSettingsToken485),
         (UINT64)PcdToken(PcdSettingsToken498), PcdGet64(PcdSettingsToken498), (UINT64)PcdToken(PcdSettingsToken591),
         PcdGet64(PcdSettingsToken591), (UINT64)PcdToken(PcdSettingsToken559), (UINT64)PcdGet8(PcdSettingsToken559)));
}

STATIC
VOID EFIAPI HookPublished(IN EFI_EVENT Event, IN VOID *Context) {
  SETTINGS_HOOK_PROTOCOL *Hook;
  HOOK_DATA Data;
  EFI_STATUS Status;

  Status = gBS->LocateProtocol(&gSettingsHookProtocolGuid, mHookRegistration, (VOID **)&Hook);
  if (EFI_ERROR(Status)) {
    return;
  }

  //
  // Once: a later instance (a driver loaded from a disk, say) is not ours to call.
  //
  gBS->CloseEvent(Event);
  LogTokens("before");
  Data.CallerData = 0;
  Data.Params = NULL;
  Status = Hook->InvokeHook(Hook, &Data, HOOK_ID_FAMILY_TOKENS);
  DEBUG((DEBUG_INFO, "SettingsPlatform: invoked hook=0x%lx status=%r\n", HOOK_ID_FAMILY_TOKENS, Status));
  LogTokens("after");
}

EFI_STATUS
EFIAPI
SettingsPlatformEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  EFI_HANDLE Handle;
  EFI_STATUS Status;

  Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, &gSettingsDebugPrintProtocolGuid, EFI_NATIVE_INTERFACE, &mDebugPrint);
  DEBUG((DEBUG_INFO, "SettingsPlatform: debug-print status=%r\n", Status));
  EfiCreateProtocolNotifyEvent(&gSettingsHookProtocolGuid, TPL_CALLBACK, HookPublished, NULL, &mHookRegistration);
  return EFI_SUCCESS;
}
