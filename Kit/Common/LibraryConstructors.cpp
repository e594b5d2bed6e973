// SPDX-License-Identifier: BSD-2-Clause-Patent
// Library constructors of the platform layer.
#include "Kit/Constructors.h"

#include "Kit/Services.h"

// Keeps the tables handed to the image in the services layer's globals. GetHobList searches gST,
// so ServiceTableConstructor must run before HobListConstructor.
EFI_STATUS EFIAPI ServiceTableConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RuntimeServicesConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EmptyConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI HobListConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Called for its side effect: a list found here is kept for later callers.
  GetHobList();
  return EFI_SUCCESS;
}
