// SPDX-License-Identifier: BSD-2-Clause-Patent
// See Client.h: loading the driver, and the memory map.
#include "Client.h"

// Loads the driver image from memory, finds the protocol instances that loads add, removes them
// again, and answers questions about the firmware's memory map. The two start-up instance sets are
// the baseline for both finding and removing, so they must be filled before the first load. Both
// map queries read through one static buffer, which each call overwrites.
BOOLEAN gSupported;

InstanceSet gHooksAtStart;
InstanceSet gHeapListsAtStart;
UINT8 *gDriverImage;
UINTN gDriverSize;

// ---------------------------------------------------------------------------
// Loading.

LoadResult LoadDriver() {
  LoadResult Result = {};
  ResetRecorder();
  Result.Load = gBS->LoadImage(FALSE, gImageHandle, nullptr, gDriverImage, gDriverSize, &Result.Image);
  // Stays EFI_NOT_STARTED when LoadImage fails, which tells a refused load from a failed start.
  Result.Start = EFI_NOT_STARTED;
  if (!EFI_ERROR(Result.Load)) {
    Result.Start = gBS->StartImage(Result.Image, nullptr, nullptr);
  }
  // Searched even after a failure, so instances published before an error still count.
  FindNewInstances(&gHookGuid, gHooksAtStart, &Result.Hooks);
  FindNewInstances(&gHeapListGuid, gHeapListsAtStart, &Result.HeapLists);
  return Result;
}

CleanResult RemoveLoadProtocols() {
  CleanResult Result = {};
  UINT32 Hooks = 0;
  UINT32 Lists = 0;
  Result.Hook = RemoveNewInstances(&gHookGuid, gHooksAtStart, &Hooks);
  Result.HeapList = RemoveNewInstances(&gHeapListGuid, gHeapListsAtStart, &Lists);
  Result.Removed = Hooks + Lists;
  return Result;
}

UINT8 gTable[platform::kOptionTableCapacity + kTableGuard];

// ---------------------------------------------------------------------------
// The memory map, read into a static buffer so that reading it allocates
// nothing and changes nothing it measures.

static UINT8 mMemoryMap[64 * 1024] __attribute__((aligned(8)));

// The map's descriptors; 0 when it cannot be read.
static UINTN ReadMemoryMap(UINTN *DescriptorSize, EFI_STATUS *Status) {
  UINTN Size = sizeof(mMemoryMap);
  UINTN Key = 0;
  UINT32 Version = 0;
  *DescriptorSize = 0;
  EFI_GET_MEMORY_MAP GetMemoryMap = reinterpret_cast<EFI_GET_MEMORY_MAP>(gBS->GetMemoryMap);
  *Status = GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(mMemoryMap), &Key, DescriptorSize, &Version);
  // The size check also keeps a zero descriptor size out of the division below.
  if (EFI_ERROR(*Status) || *DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return 0;
  }
  return Size / *DescriptorSize;
}

static const EFI_MEMORY_DESCRIPTOR *Descriptor(UINTN Index, UINTN DescriptorSize) {
  // Steps by the firmware's descriptor size, which may exceed the 40-byte struct: with 48, entry 2
  // starts at byte 96.
  return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(mMemoryMap + Index * DescriptorSize);
}

UINT64 FreeMemoryBytes(EFI_STATUS *Status) {
  UINTN DescriptorSize = 0;
  UINTN Count = ReadMemoryMap(&DescriptorSize, Status);
  UINT64 Free = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Index, DescriptorSize);
    if (Entry->Type == EfiConventionalMemory) {
      Free += Entry->NumberOfPages * EFI_PAGE_SIZE;
    }
  }
  return Free;
}

UINT32 MemoryTypeAt(UINT64 Address) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN DescriptorSize = 0;
  UINTN Count = ReadMemoryMap(&DescriptorSize, &Status);
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Index, DescriptorSize);
    // The offset is compared, not the region's end, which could overflow. One page at 0x1000 holds
    // 0x1FFF but not 0x2000.
    if (Address >= Entry->PhysicalStart && Address - Entry->PhysicalStart < Entry->NumberOfPages * EFI_PAGE_SIZE) {
      return Entry->Type;
    }
  }
  return 0xFFFFFFFFu;
}
