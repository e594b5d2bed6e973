// SPDX-License-Identifier: BSD-2-Clause-Patent
// See Client.h: the pieces every part of the client uses.
#include "Client.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
BOOLEAN gSupported;

EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID gFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gHookGuid = SETTINGS_HOOK_PROTOCOL_GUID;
EFI_GUID gHeapListGuid = HEAP_LIST_PROTOCOL_GUID;
EFI_GUID gVariableGuid = SETTINGS_VARIABLE_GUID;
CHAR16 gVariableName[] = SETTINGS_VARIABLE_NAME_CHARS;

InstanceSet gHooksAtStart;
InstanceSet gHeapListsAtStart;
UINT8 *gDriverImage;
UINTN gDriverSize;

// ---------------------------------------------------------------------------
// Protocol instances.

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
  gBS->FreePool(Handles);
}

static BOOLEAN Contains(const InstanceSet &Set, const Instance &Item) {
  for (UINT32 Index = 0; Index < Set.Count; Index++) {
    if (Set.Items[Index].Handle == Item.Handle && Set.Items[Index].Interface == Item.Interface) {
      return TRUE;
    }
  }
  return FALSE;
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

EFI_STATUS RemoveNewInstances(EFI_GUID *Guid, const InstanceSet &Before, UINT32 *Removed) {
  InstanceSet New;
  FindNewInstances(Guid, Before, &New);
  EFI_STATUS Result = EFI_SUCCESS;
  *Removed = 0;
  for (UINT32 Index = 0; Index < New.Count; Index++) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface(New.Items[Index].Handle, Guid, New.Items[Index].Interface);
    if (EFI_ERROR(Status)) {
      if (!EFI_ERROR(Result)) {
        Result = Status;
      }
    } else {
      (*Removed)++;
    }
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Loading.

LoadResult LoadDriver() {
  LoadResult Result = {};
  ResetRecorder();
  Result.Load = gBS->LoadImage(FALSE, gImageHandle, nullptr, gDriverImage, gDriverSize, &Result.Image);
  Result.Start = EFI_NOT_STARTED;
  if (!EFI_ERROR(Result.Load)) {
    Result.Start = gBS->StartImage(Result.Image, nullptr, nullptr);
  }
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

// ---------------------------------------------------------------------------
// The stored settings variable.

VOID FillSequence(UINT8 *Data, UINT32 Size, UINT32 Seed) {
  UINT32 State = Seed;
  for (UINT32 Index = 0; Index < Size; Index++) {
    State = State * 1103515245u + 12345u;
    Data[Index] = static_cast<UINT8>(State >> 16);
  }
}

EFI_STATUS StoreSettingsVariable(const UINT8 *Data, UINT32 Size) {
  if (Size == 0) {
    return gRT->SetVariable(gVariableName, &gVariableGuid, 0, 0, nullptr);
  }
  return gRT->SetVariable(gVariableName, &gVariableGuid, kVariableAttributes, Size, const_cast<UINT8 *>(Data));
}

// ---------------------------------------------------------------------------
// The option table: every id 0..485 must appear once; its field lies behind
// those of all lower ids.

UINT8 gTable[OPTION_TABLE_CAPACITY + kTableGuard];
UINT8 gDecodedRecord[SETTINGS_USED_LENGTH];

static constexpr UINT32 kOptionCount = SETTINGS_OPTION_COUNT;
static UINT8 mOptionWidth[kOptionCount];
static UINT16 mOptionValueAt[kOptionCount];

TableSummary DecodeTable(const UINT8 *Table, UINT32 Size) {
  TableSummary Summary = {};
  FillBytes(mOptionWidth, sizeof(mOptionWidth), 0);
  FillBytes(gDecodedRecord, sizeof(gDecodedRecord), 0);
  UINT32 Position = OPTION_TABLE_HEADER_SIZE;
  for (;;) {
    if (Position + 2 > Size) {
      Summary.Problem = Position;
      return Summary;
    }
    UINT32 Id = static_cast<UINT32>(Table[Position] | (Table[Position + 1] << 8));
    if (Id == OPTION_TABLE_END) {
      Summary.EndAt = Position;
      break;
    }
    UINT32 Code = Table[Position + OPTION_ENTRY_TYPE_OFFSET] & OPTION_TYPE_WIDTH_MASK;
    UINT32 Width = 1u << Code;
    if (Id >= kOptionCount || mOptionWidth[Id] != 0 || Position + OPTION_ENTRY_VALUE_OFFSET + Width > Size) {
      Summary.Problem = Position;
      return Summary;
    }
    mOptionWidth[Id] = static_cast<UINT8>(Width);
    mOptionValueAt[Id] = static_cast<UINT16>(Position + OPTION_ENTRY_VALUE_OFFSET);
    Summary.Entries++;
    Summary.PerWidth[Code]++;
    Position += OPTION_ENTRY_VALUE_OFFSET + Width;
  }
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET;
  for (UINT32 Id = 0; Id < kOptionCount; Id++) {
    if (mOptionWidth[Id] == 0 || Offset + mOptionWidth[Id] > SETTINGS_USED_LENGTH) {
      Summary.Problem = Summary.EndAt;
      return Summary;
    }
    CopyBytes(&gDecodedRecord[Offset], &Table[mOptionValueAt[Id]], mOptionWidth[Id]);
    Offset += mOptionWidth[Id];
  }
  Summary.Valid = Offset == SETTINGS_USED_LENGTH ? TRUE : FALSE;
  return Summary;
}

VOID DumpTable(const UINT8 *Table, UINT32 Size) {
  for (UINT32 Offset = 0; Offset < Size; Offset += 32) {
    Put("SC TBL ");
    PutHexDigits(Offset, 4, '0', TRUE);
    PutChar(' ');
    PutBytes(Table + Offset, Size - Offset < 32 ? Size - Offset : 32);
    EndLine();
  }
}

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
  if (EFI_ERROR(*Status) || *DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return 0;
  }
  return Size / *DescriptorSize;
}

static const EFI_MEMORY_DESCRIPTOR *Descriptor(UINTN Index, UINTN DescriptorSize) {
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
    if (Address >= Entry->PhysicalStart && Address - Entry->PhysicalStart < Entry->NumberOfPages * EFI_PAGE_SIZE) {
      return Entry->Type;
    }
  }
  return 0xFFFFFFFFu;
}
