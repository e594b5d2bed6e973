// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiClient/Protocols.h"

namespace {

// Tells the protocol instances that appeared after a given moment from those already there, and
// uninstalls them. A caller takes a set with FindInstances first and later passes it as Before;
// RemoveNewInstances gets the difference from FindNewInstances and hands it to RemoveInstances.
// Handle and interface must both match, so another interface on a known handle counts as new.
BOOLEAN Contains(const InstanceSet &Set, const Instance &Item) {
  for (UINT32 Index = 0; Index < Set.Count; Index++) {
    if (Set.Items[Index].Handle == Item.Handle && Set.Items[Index].Interface == Item.Interface) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

VOID FindInstances(EFI_GUID *Guid, InstanceSet *Out) {
  Out->Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &HandleCount, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < HandleCount && Out->Count < kMaxInstances; Index++) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], Guid, &Interface))) {
      Out->Items[Out->Count++] = {Handles[Index], Interface};
    }
  }
  // LocateHandleBuffer allocates the handle array and leaves freeing it to the caller, also when
  // the loop stopped early at kMaxInstances.
  gBS->FreePool(Handles);
}

VOID FindNewInstances(EFI_GUID *Guid, const InstanceSet &Before, InstanceSet *Out) {
  InstanceSet Now;
  FindInstances(Guid, &Now);
  Out->Count = 0;
  for (UINT32 Index = 0; Index < Now.Count; Index++) {
    if (!Contains(Before, Now.Items[Index])) {
      Out->Items[Out->Count++] = Now.Items[Index];
    }
  }
}

EFI_STATUS RemoveInstances(EFI_GUID *Guid, const InstanceSet &Set, UINT32 *Removed) {
  EFI_STATUS Result = EFI_SUCCESS;
  UINT32 Count = 0;
  for (UINT32 Index = 0; Index < Set.Count; Index++) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface(Set.Items[Index].Handle, Guid, Set.Items[Index].Interface);
    if (EFI_ERROR(Status)) {
      // Keeps the first failure but goes on, so one instance that will not go does not leave the
      // later ones installed.
      if (!EFI_ERROR(Result)) {
        Result = Status;
      }
    } else {
      Count++;
    }
  }
  if (Removed != nullptr) {
    *Removed = Count;
  }
  return Result;
}

EFI_STATUS RemoveNewInstances(EFI_GUID *Guid, const InstanceSet &Before, UINT32 *Removed) {
  InstanceSet New;
  FindNewInstances(Guid, Before, &New);
  return RemoveInstances(Guid, New, Removed);
}
