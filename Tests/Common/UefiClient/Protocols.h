// SPDX-License-Identifier: BSD-2-Clause-Patent
// Protocol instances: which (handle, interface) pairs carry a protocol, so
// that a client takes away exactly the ones a load of the driver left.
#ifndef UEFI_CLIENT_PROTOCOLS_H_
#define UEFI_CLIENT_PROTOCOLS_H_

#include "UefiClient/Uefi.h"

constexpr UINT32 kMaxInstances = 8;

struct Instance {
  EFI_HANDLE Handle;
  VOID *Interface;
};

struct InstanceSet {
  UINT32 Count;
  Instance Items[kMaxInstances];
};

// Every instance now, up to kMaxInstances.
VOID FindInstances(EFI_GUID *Guid, InstanceSet *Out);
// The instances present now that were not in Before.
VOID FindNewInstances(EFI_GUID *Guid, const InstanceSet &Before, InstanceSet *Out);
// Uninstalls each instance of Set; the first failing status, or EFI_SUCCESS.
// Removed (may be nullptr) counts the ones that went.
EFI_STATUS RemoveInstances(EFI_GUID *Guid, const InstanceSet &Set, UINT32 *Removed);
// Uninstalls every instance that is not in Before.
EFI_STATUS RemoveNewInstances(EFI_GUID *Guid, const InstanceSet &Before, UINT32 *Removed);

#endif
