// SPDX-License-Identifier: BSD-2-Clause-Patent
// The service tables kept at load, pool, the HOB list and the configuration
// database protocol. Consumes EFI_HOB_LIST_GUID (configuration table) and
// PCD_PROTOCOL_GUID.
#include "Kit/Services.h"

#include "Kit/Debug.h"
#include "Kit/Memory.h"

MODULE_STATE EFI_HANDLE gImageHandle = NULL;
MODULE_STATE EFI_SYSTEM_TABLE *gST = NULL;
MODULE_STATE EFI_BOOT_SERVICES *gBS = NULL;
MODULE_STATE EFI_RUNTIME_SERVICES *gRT = NULL;

MODULE_STATE static const VOID *mHobList = NULL;
MODULE_STATE static PCD_PROTOCOL *mPcd = NULL;

VOID *AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(PoolType, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(EfiBootServicesData, Size);
  if (Buffer != NULL) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != NULL) {
    (VOID) gBS->FreePool(Buffer);
  }
}

const VOID *GetHobList() {
  if (mHobList != NULL) {
    return mHobList;
  }
  if (gST != NULL) {
    for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
      if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
        mHobList = gST->ConfigurationTable[Index].VendorTable;
        return mHobList;
      }
    }
  }
  AssertEfiError(EFI_NOT_FOUND);
  return NULL;
}

EFI_TPL CurrentTpl() {
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(OldTpl);
  return OldTpl;
}

PCD_PROTOCOL *GetPcdProtocol() {
  // Hook callers may run at any level, but LocateProtocol is allowed only up
  // to TPL_NOTIFY, and the database raises to TPL_NOTIFY inside every call:
  // above it the protocol counts as not found, kept or not.
  if (CurrentTpl() > TPL_NOTIFY) {
    AssertEfiError(EFI_NOT_FOUND);
    return NULL;
  }
  if (mPcd != NULL) {
    return mPcd;
  }
  VOID *Interface = NULL;
  const EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), NULL, &Interface);
  if (EFI_ERROR(Status)) {
    AssertEfiError(Status);
    return NULL;
  }
  mPcd = static_cast<PCD_PROTOCOL *>(Interface);
  return mPcd;
}
