// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Client of the firmware-volume test. Started by the shell, after the DXE
 * core has dispatched whatever the volume holds, it reports what is there:
 * the images loaded from the driver's firmware file (their file path, the
 * volume they came from, who started them), the protocols the driver
 * publishes, where their handles stand in the handle database against the
 * shell's own image, the file's sections as the volume protocol reads them,
 * and the option table the driver exports. With "store" it instead stores a
 * known settings record and restarts, so that the next boot's dispatch
 * finds it.
 *
 * Lines: "FVC <kind> key=value ..."; the runner (run-fv-test) checks them.
 */
#include "Kit/Uefi.h"
#include "HeapList.h"
#include "OptionTable.h"
#include "SettingsHook.h"
#include "SettingsRecord.h"

namespace {

// Written from the UEFI and PI standards: only the members called here are
// typed, the others keep their slot.
struct LoadedImage {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  UINT8 *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  VOID *Unload;
};
KIT_STATIC_ASSERT(offsetof(LoadedImage, DeviceHandle) == 24, FvLoadedImageDeviceHandle);
KIT_STATIC_ASSERT(offsetof(LoadedImage, LoadOptions) == 56, FvLoadedImageLoadOptions);

typedef EFI_STATUS(EFIAPI *FV_READ_SECTION)(VOID *This, EFI_GUID *NameGuid, UINT8 SectionType, UINTN SectionInstance,
                                            VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus);
struct FirmwareVolume2 {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  FV_READ_SECTION ReadSection;
};
KIT_STATIC_ASSERT(offsetof(FirmwareVolume2, ReadSection) == 24, FvReadSectionSlot);

EFI_GUID gLoadedImageGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
EFI_GUID gLoadedImageDevicePathGuid = {0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
EFI_GUID gDevicePathGuid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
EFI_GUID gFirmwareVolume2Guid = {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
// The driver's firmware file, as the hand-over folder names it.
EFI_GUID gDriverFileGuid = {0xCE2A2004, 0xA977, 0x4C27, {0xAF, 0xB4, 0x62, 0x95, 0x50, 0xA9, 0x55, 0x59}};
EFI_GUID gHookGuid = SETTINGS_HOOK_PROTOCOL_GUID;
EFI_GUID gHeapListGuid = HEAP_LIST_PROTOCOL_GUID;
EFI_GUID gVariableGuid = SETTINGS_VARIABLE_GUID;
CHAR16 gVariableName[] = SETTINGS_VARIABLE_NAME_CHARS;

constexpr UINT8 kMediaType = 0x04;
constexpr UINT8 kMediaFirmwareFile = 0x06;
constexpr UINT8 kMediaFirmwareVolume = 0x07;
constexpr UINT8 kEndType = 0x7F;
constexpr UINT8 kSectionDxeDepex = 0x13;
constexpr UINT8 kSectionUserInterface = 0x15;
constexpr UINT32 kRecordSeed = 0xF17E;

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_HANDLE gImage;

// --- output: one line at a time, to the console the serial port mirrors.
CHAR16 mLine[512];
UINTN mLength;

void Put(const char *Text) {
  for (; *Text; Text++) {
    if (mLength < sizeof(mLine) / sizeof(mLine[0]) - 3) {
      mLine[mLength++] = static_cast<CHAR16>(*Text);
    }
  }
}

void PutHex(UINT64 Value, UINT32 Digits) {
  char Text[17];
  for (UINT32 Index = 0; Index < Digits; Index++) {
    Text[Digits - 1 - Index] = "0123456789ABCDEF"[(Value >> (4 * Index)) & 0xF];
  }
  Text[Digits] = 0;
  Put(Text);
}

void PutNumber(UINT64 Value) {
  char Text[21];
  UINT32 At = 20;
  Text[At] = 0;
  do {
    Text[--At] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value);
  Put(Text + At);
}

void Field(const char *Key, UINT64 Value) {
  Put(" ");
  Put(Key);
  Put("=");
  PutNumber(Value);
}

void PutBytes(const UINT8 *Data, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    PutHex(Data[Index], 2);
  }
}

void PutGuid(const EFI_GUID &Guid) {
  PutHex(Guid.Data1, 8);
  Put("-");
  PutHex(Guid.Data2, 4);
  Put("-");
  PutHex(Guid.Data3, 4);
  Put("-");
  PutBytes(Guid.Data4, 2);
  Put("-");
  PutBytes(Guid.Data4 + 2, 6);
}

void EndLine() {
  mLine[mLength++] = '\r';
  mLine[mLength++] = '\n';
  mLine[mLength] = 0;
  gST->ConOut->OutputString(gST->ConOut, mLine);
  mLength = 0;
}

void Line(const char *Text) {
  Put(Text);
  EndLine();
}

BOOLEAN SameGuid(const EFI_GUID &A, const UINT8 *B) {
  const UINT8 *Left = reinterpret_cast<const UINT8 *>(&A);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN NodeLength(const UINT8 *Node) { return Node[2] | (static_cast<UINTN>(Node[3]) << 8); }

// "Fv(...)/FvFile(...)"-like rendering of a device path: type/subtype and,
// for the two firmware nodes, their GUID; at most 16 nodes.
void PutDevicePath(const UINT8 *Path) {
  for (UINT32 Count = 0; Path && Count < 16 && Path[0] != kEndType; Count++) {
    if (Count) {
      Put("/");
    }
    PutHex(Path[0], 2);
    Put(".");
    PutHex(Path[1], 2);
    UINTN Length = NodeLength(Path);
    if (Path[0] == kMediaType && (Path[1] == kMediaFirmwareFile || Path[1] == kMediaFirmwareVolume) && Length == 20) {
      Put("(");
      PutGuid(*reinterpret_cast<const EFI_GUID *>(Path + 4));
      Put(")");
    }
    if (Length < 4) {
      Put("/BAD");
      return;
    }
    Path += Length;
  }
}

// The handle database in its order, and where a handle stands in it.
EFI_HANDLE *mAll;
UINTN mAllCount;

UINTN PositionOf(EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < mAllCount; Index++) {
    if (mAll[Index] == Handle) {
      return Index;
    }
  }
  return ~static_cast<UINTN>(0);
}

LoadedImage *ImageOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, &gLoadedImageGuid, &Interface)) ? nullptr
                                                                               : static_cast<LoadedImage *>(Interface);
}

BOOLEAN HasWord(const char *Word) {
  LoadedImage *Self = ImageOf(gImage);
  if (!Self || !Self->LoadOptions) {
    return FALSE;
  }
  const CHAR16 *Text = static_cast<const CHAR16 *>(Self->LoadOptions);
  UINTN Count = Self->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN Start = 0; Start < Count; Start++) {
    UINTN Index = 0;
    while (Word[Index] && Start + Index < Count && Text[Start + Index] == static_cast<CHAR16>(Word[Index])) {
      Index++;
    }
    BOOLEAN Before = Start == 0 || Text[Start - 1] == ' ';
    BOOLEAN After = Start + Index == Count || Text[Start + Index] == ' ' || Text[Start + Index] == 0;
    if (!Word[Index] && Before && After) {
      return TRUE;
    }
  }
  return FALSE;
}

void StoreRecord() {
  static UINT8 Record[SETTINGS_RECORD_SIZE];
  UINT32 State = kRecordSeed;
  for (UINT8 &Byte : Record) {
    State = State * 1103515245u + 12345u;
    Byte = static_cast<UINT8>(State >> 16);
  }
  EFI_STATUS Status = gST->RuntimeServices->SetVariable(
      gVariableName, &gVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Record),
      Record);
  Put("FVC STORE");
  Field("status", Status);
  Field("size", sizeof(Record));
  Field("seed", kRecordSeed);
  EndLine();
}

void ReportImages() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gLoadedImageGuid, nullptr, &Count, &Handles))) {
    Count = 0;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    LoadedImage *Image = ImageOf(Handles[Index]);
    const UINT8 *File = Image ? Image->FilePath : nullptr;
    if (!File || File[0] != kMediaType || File[1] != kMediaFirmwareFile || NodeLength(File) != 20 ||
        !SameGuid(gDriverFileGuid, File + 4)) {
      continue;
    }
    Found++;
    Put("FVC IMAGE");
    Field("position", PositionOf(Handles[Index]));
    // The DXE core is the one image nobody started: its parent is NULL.
    LoadedImage *Parent = Image->ParentHandle ? ImageOf(Image->ParentHandle) : nullptr;
    Field("parent-is-root", Parent && Parent->ParentHandle == nullptr);
    Put(" file-path=");
    PutDevicePath(File);
    VOID *Interface = nullptr;
    Put(" device=");
    if (!EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gDevicePathGuid, &Interface))) {
      PutDevicePath(static_cast<const UINT8 *>(Interface));
    }
    Field("device-is-volume", !EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gFirmwareVolume2Guid, &Interface)));
    Put(" image-path=");
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gLoadedImageDevicePathGuid, &Interface))) {
      PutDevicePath(static_cast<const UINT8 *>(Interface));
    }
    EndLine();
  }
  Put("FVC IMAGES");
  Field("found", Found);
  EndLine();
  if (Handles) {
    gBS->FreePool(Handles);
  }
}

void ReportProtocol(const char *Name, EFI_GUID *Guid, VOID **First) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles))) {
    Count = 0;
  }
  Put("FVC PROTOCOL name=");
  Put(Name);
  Field("count", Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Put(Index ? "," : " positions=");
    PutNumber(PositionOf(Handles[Index]));
  }
  EndLine();
  if (Count && First) {
    gBS->HandleProtocol(Handles[0], Guid, First);
  }
  if (Handles) {
    gBS->FreePool(Handles);
  }
}

// The driver's file as the volumes' own protocol reads it.
void ReportFile() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gFirmwareVolume2Guid, nullptr, &Count, &Handles))) {
    Count = 0;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gFirmwareVolume2Guid, &Interface))) {
      continue;
    }
    FirmwareVolume2 *Volume = static_cast<FirmwareVolume2 *>(Interface);
    VOID *Depex = nullptr;
    UINTN DepexSize = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(
            Volume->ReadSection(Volume, &gDriverFileGuid, kSectionDxeDepex, 0, &Depex, &DepexSize, &Authentication))) {
      continue;
    }
    Found++;
    Put("FVC FILE depex=");
    PutBytes(static_cast<const UINT8 *>(Depex), DepexSize);
    gBS->FreePool(Depex);
    VOID *Name = nullptr;
    UINTN NameSize = 0;
    Put(" ui=");
    if (!EFI_ERROR(Volume->ReadSection(Volume, &gDriverFileGuid, kSectionUserInterface, 0, &Name, &NameSize,
                                       &Authentication))) {
      const CHAR16 *Text = static_cast<const CHAR16 *>(Name);
      for (UINTN At = 0; At < NameSize / 2 && Text[At]; At++) {
        char C[2] = {static_cast<char>(Text[At] >= 0x21 && Text[At] < 0x7F ? Text[At] : '?'), 0};
        Put(C);
      }
      gBS->FreePool(Name);
    }
    EndLine();
  }
  Put("FVC FILES");
  Field("found", Found);
  EndLine();
  if (Handles) {
    gBS->FreePool(Handles);
  }
}

void ReportTable(SETTINGS_HOOK_PROTOCOL *Hook) {
  static UINT8 Table[OPTION_TABLE_CAPACITY];
  for (UINT8 &Byte : Table) {
    Byte = 0xFF;
  }
  UINT32 Capacity = OPTION_TABLE_CAPACITY;
  OPTION_TABLE_REQUEST Request = {Table, &Capacity};
  HOOK_DATA Data = {0, &Request};
  EFI_STATUS Status = Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
  Put("FVC TABLE");
  Field("status", Status);
  Field("capacity", Capacity);
  EndLine();
  for (UINT32 Offset = 0; Offset < sizeof(Table); Offset += 32) {
    Put("FVC TBL ");
    PutHex(Offset, 4);
    Put(" ");
    PutBytes(Table + Offset, sizeof(Table) - Offset < 32 ? sizeof(Table) - Offset : 32);
    EndLine();
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FvClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImage = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  EndLine();
  const BOOLEAN Store = HasWord("store");
  Put("FVC START mode=");
  Put(Store ? "store" : "check");
  EndLine();
  if (Store) {
    StoreRecord();
    Line("FVC DONE");
    // A warm restart keeps the variable store for the next boot's dispatch.
    gST->RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &mAllCount, &mAll))) {
    mAllCount = 0;
  }
  Put("FVC HANDLES");
  Field("count", mAllCount);
  LoadedImage *Self = ImageOf(ImageHandle);
  Field("client", PositionOf(ImageHandle));
  Field("shell", Self ? PositionOf(Self->ParentHandle) : ~static_cast<UINTN>(0));
  EndLine();
  ReportImages();
  VOID *Hook = nullptr;
  ReportProtocol("hook", &gHookGuid, &Hook);
  ReportProtocol("heaplist", &gHeapListGuid, nullptr);
  ReportFile();
  if (Hook) {
    ReportTable(static_cast<SETTINGS_HOOK_PROTOCOL *>(Hook));
  }
  Line("FVC DONE");
  gST->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
