// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Firmware test client: an EFI application started from the shell that loads
 * the settings driver image from its own disk, once per stored-variable
 * scenario and then for the checks of the other files (debug registers,
 * shared buffer list, family hook, many loads), and reports what the driver
 * did as "SC ..." lines, which the runner checks or renders for people.
 *
 * Consumes: loaded image, simple file system, device path, the settings hook
 * protocol and the shared buffer list protocol, the configuration database
 * protocol (replaced for a while), variable, memory map and reset services.
 * Produces, while it runs: its own debug-print protocol, which records every
 * message the driver prints.
 *
 * Arguments (any order): "restart" registers the driver with the boot
 * manager at the end and restarts the machine instead of shutting it down;
 * "bootcheck" runs only the check of the boot after such a restart;
 * "osprep" only registers the driver, stores the record of "restart" (or
 * deletes the variable, with "novariable") and returns to the shell, for a
 * boot of Linux that changes the record before the "bootcheck" boot.
 * Every run ends with "SETTINGS-CLIENT DONE".
 */
#include "Client.h"
#include "Kit/Cpu.h"

namespace {

// The stored variable as the client found it, put back at the end.
constexpr UINT32 kMaxVariableSize = 4096;
UINT8 gSavedVariable[kMaxVariableSize];
UINTN gSavedSize;
UINT32 gSavedAttributes;
BOOLEAN gSavedPresent;

VOID SaveVariable() {
  gSavedSize = sizeof(gSavedVariable);
  gSavedPresent =
      gRT->GetVariable(gVariableName, &gVariableGuid, &gSavedAttributes, &gSavedSize, gSavedVariable) == EFI_SUCCESS
          ? TRUE
          : FALSE;
  if (!gSavedPresent) {
    gSavedSize = 0;
  }
}

EFI_STATUS RestoreVariable() {
  if (!gSavedPresent) {
    EFI_STATUS Status = gRT->SetVariable(gVariableName, &gVariableGuid, 0, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return gRT->SetVariable(gVariableName, &gVariableGuid, gSavedAttributes, gSavedSize, gSavedVariable);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ClientInit(ImageHandle, SystemTable);
  const BOOLEAN Restart = HasArgument("restart");
  const BOOLEAN BootCheck = HasArgument("bootcheck");

  UINT32 Eax = 0;
  Cpuid(0x80000001u, &Eax, nullptr, nullptr, nullptr);
  const UINT32 Signature = Eax & platform::kSignatureMask;
  gSupported = FALSE;
  for (UINT32 Supported : platform::kSupportedSignatures) {
    gSupported = Signature == Supported ? TRUE : gSupported;
  }
  EndLine();
  Put("SETTINGS-CLIENT START");
  if (BootCheck) {
    Put(" phase=bootcheck");
  }
  EndLine();

  if (BootCheck) {
    // What the boot manager loaded before the shell is all there is to see.
    FindInstances(&gHookGuid, &gHooksAtStart);
    FindInstances(&gHeapListGuid, &gHeapListsAtStart);
    RunBootManagerCheck();
    Line("SETTINGS-CLIENT DONE");
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }

  if (HasArgument("osprep")) {
    // The OS round trip: the driver is registered for the next boot and the
    // shell goes on to start Linux, which changes the stored record.
    PrepareBootManagerRestart();
    if (HasArgument("novariable")) {
      StoreSettingsVariable(nullptr, 0);
    }
    Line("SETTINGS-CLIENT DONE");
    return EFI_SUCCESS;
  }

  EFI_STATUS ImageStatus = ReadDiskFile(u"SettingsDxe.efi", &gDriverImage, &gDriverSize);
  SaveVariable();
  FindInstances(&gHookGuid, &gHooksAtStart);
  FindInstances(&gHeapListGuid, &gHeapListsAtStart);
  UINT32 FirmwareDebugPrint = 0;
  EFI_STATUS RecorderStatus = InstallRecorder(&FirmwareDebugPrint);

  Tag("CPUID");
  Put(" eax=");
  PutHex(Eax, 8);
  EndLine();
  Tag("IMAGE");
  Field("status", ImageStatus);
  FieldDec("size", gDriverSize);
  EndLine();
  Tag("DBGPROTO");
  FieldDec("firmware", FirmwareDebugPrint);
  Field("status", RecorderStatus);
  EndLine();
  Tag("PRESENT");
  FieldDec("hook", gHooksAtStart.Count);
  FieldDec("heaplist", gHeapListsAtStart.Count);
  FieldDec("variable", gSavedPresent);
  FieldDec("variable-size", gSavedSize);
  EndLine();

  if (!EFI_ERROR(ImageStatus) && !EFI_ERROR(RecorderStatus)) {
    RunScenarios();
    RunDebugRegisterTest();
    RunSharedListTest();
    RunFamilyTokenTest();
    RunSoakTest();
  }

  EFI_STATUS VariableRestore = RestoreVariable();
  EFI_STATUS RecorderRemove = RemoveRecorder();
  Tag("RESTORE");
  Field("variable", VariableRestore);
  Field("debugprint", RecorderRemove);
  EndLine();
  if (Restart) {
    PrepareBootManagerRestart();
  }
  Line("SETTINGS-CLIENT DONE");
  // A warm restart keeps the variable store: the boot manager reads the
  // driver option from it on the next boot.
  gRT->ResetSystem(Restart ? EfiResetWarm : EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
