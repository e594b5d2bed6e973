// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUID hand-off block search. Consumes the HOB list kept by the services
// layer (EFI_HOB_LIST_GUID in the configuration table).
#include "Kit/Hob.h"

#include "Kit/Memory.h"
#include "Kit/Services.h"

// Every block starts on an 8-byte boundary, so every length is a multiple of 8.
static constexpr UINT16 HOB_ALIGNMENT = 8;

const EFI_HOB_GUID_TYPE *GetNextGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  if (Hob == NULL) {
    return NULL;
  }
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return NULL;
    }
    // A length shorter than the block's own header would make the walk
    // stand still or read past the block, and one that is not a multiple of
    // 8 would put the next header off its alignment: the list ends here.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || (Header->HobLength & (HOB_ALIGNMENT - 1)) != 0) {
      return NULL;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (Header->HobLength < sizeof(EFI_HOB_GUID_TYPE)) {
        return NULL;
      }
      const EFI_HOB_GUID_TYPE *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
      if (CompareGuid(&GuidHob->Name, Guid)) {
        return GuidHob;
      }
    }
    Hob += Header->HobLength;
  }
}

const EFI_HOB_GUID_TYPE *GetFirstGuidHob(const EFI_GUID *Guid) { return GetNextGuidHob(Guid, GetHobList()); }
