// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug print and status check. Consumes DEBUG_PRINT_PROTOCOL_GUID.
#include "Kit/Debug.h"

#include "Kit/Services.h"

MODULE_STATE static DEBUG_PRINT_PROTOCOL *mDebugPrint = NULL;

// The protocol once found; looked up again while absent. Above TPL_NOTIFY
// no lookup may be made, so the message is dropped there; so it is before
// the boot services are kept.
static DEBUG_PRINT_PROTOCOL *DebugPrintProtocol() {
  if (mDebugPrint != NULL) {
    return mDebugPrint;
  }
  if (gBS == NULL) {
    return NULL;
  }
  if (CurrentTpl() > TPL_NOTIFY) {
    return NULL;
  }
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gDebugPrintProtocolGuid), NULL, &Interface))) {
    mDebugPrint = NULL;
    return NULL;
  }
  mDebugPrint = static_cast<DEBUG_PRINT_PROTOCOL *>(Interface);
  return mDebugPrint;
}

VOID DebugPrintSlots(UINTN Level, const CHAR8 *Format, const UINT64 *Slots, UINTN Count) {
  (void)Count;  // the protocol takes as many slots as the format converts
  DEBUG_PRINT_PROTOCOL *Protocol = DebugPrintProtocol();
  if (Protocol == NULL) {
    return;
  }
  if ((Level & DEBUG_PRINT_ERROR_LEVEL) != 0) {
    Protocol->DebugPrint(Level, Format, Slots);
  }
}

VOID AssertEfiError(EFI_STATUS Status) {
  if ((DEBUG_PROPERTY_MASK & DEBUG_PROPERTY_ASSERT_ENABLED) != 0 && EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", Status);
  }
}
