// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUID hand-off block search over the PI HOB list.
#ifndef KIT_HOB_H_
#define KIT_HOB_H_

#include "Uefi.h"

// The first GUID extension block named Guid at or after HobStart, or NULL.
// The walk ends at the end-of-list block, and also at any block whose
// HobLength is too short for its own header (8 bytes, 24 for a GUID
// extension block) or not a multiple of 8: such a length would make the walk
// stand still, read a header out of the block or off its alignment, so the
// list is taken to end there.
const EFI_HOB_GUID_TYPE *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart);

// The same from the start of the HOB list kept by the services layer.
const EFI_HOB_GUID_TYPE *GetFirstGuidHob(const EFI_GUID *Guid);

// Data of a GUID extension block begins right after its 24-byte header.
inline const UINT8 *GetGuidHobData(const EFI_HOB_GUID_TYPE *Hob) {
  return reinterpret_cast<const UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
}

#endif
