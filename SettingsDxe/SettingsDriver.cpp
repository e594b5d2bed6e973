// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor gate, allocation and load of the settings record, and the
// installation of the hook protocol on a new handle.
#include "SettingsDriver.h"

#include "HookDispatch.h"
#include "Kit/Cpu.h"
#include "Kit/Services.h"
#include "SettingsRecordOps.h"

SETTINGS_RECORD *mSettingsRecord MODULE_STATE = NULL;

static constexpr EFI_GUID mSettingsHookProtocolGuid = SETTINGS_HOOK_PROTOCOL_GUID;

UINT32 ProcessorSignature() {
  UINT32 Eax = 0;
  Cpuid(0x80000001, &Eax, NULL, NULL, NULL);
  return Eax & PROCESSOR_SIGNATURE_MASK;
}

BOOLEAN IsSupportedProcessor() {
  const UINT32 Signature = ProcessorSignature();
  return Signature == PROCESSOR_SIGNATURE_A || Signature == PROCESSOR_SIGNATURE_B;
}

EFI_STATUS InitializeSettingsDriver(EFI_BOOT_SERVICES *BootServices) {
  mSettingsRecord = static_cast<SETTINGS_RECORD *>(AllocateZeroPool(SETTINGS_RECORD_SIZE));
  if (mSettingsRecord == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The record is complete before the protocol makes it reachable.
  LoadSettingsRecord(mSettingsRecord);
  EFI_HANDLE Handle = NULL;
  const EFI_STATUS Status = BootServices->InstallProtocolInterface(
      &Handle, const_cast<EFI_GUID *>(&mSettingsHookProtocolGuid), EFI_NATIVE_INTERFACE,
      const_cast<SETTINGS_HOOK_PROTOCOL *>(&mSettingsHookProtocol));
  if (EFI_ERROR(Status)) {
    // The firmware unloads an image whose entry fails: nothing may stay
    // allocated in its name.
    FreePool(mSettingsRecord);
    mSettingsRecord = NULL;
  }
  return Status;
}

EFI_STATUS SettingsDriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  if (!IsSupportedProcessor()) {
    return EFI_SUCCESS;
  }
  return InitializeSettingsDriver(SystemTable->BootServices);
}
