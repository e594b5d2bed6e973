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
#include "UefiClient/Console.h"
#include "UefiClient/DevicePath.h"
#include "UefiClient/Disk.h"
#include "UefiClient/Settings.h"

namespace {

constexpr UINT32 kRecordSeed = 0xF17E;

// The driver's firmware file, as the hand-over folder names it.
constinit EFI_GUID gDriverFileGuid = platform::kDriverFileGuid;

BOOLEAN IsFirmwareNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == DEVICE_PATH_TYPE_MEDIA &&
                 (Node->SubType == DEVICE_PATH_MEDIA_FIRMWARE_FILE ||
                  Node->SubType == DEVICE_PATH_MEDIA_FIRMWARE_VOLUME) &&
                 NodeLength(Node) == sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID)
             ? TRUE
             : FALSE;
}

const EFI_GUID &NodeGuid(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return *reinterpret_cast<const EFI_GUID *>(reinterpret_cast<const UINT8 *>(Node) + sizeof(*Node));
}

// "Fv(...)/FvFile(...)"-like rendering of a device path: type/subtype and,
// for the two firmware nodes, their GUID; at most 16 nodes.
VOID PutDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (UINT32 Count = 0; Path && Count < 16 && Path->Type != DEVICE_PATH_TYPE_END; Count++) {
    if (Count) {
      PutChar('/');
    }
    PutHexDigits(Path->Type, 2, '0', TRUE);
    PutChar('.');
    PutHexDigits(Path->SubType, 2, '0', TRUE);
    if (IsFirmwareNode(Path)) {
      PutChar('(');
      PutGuid(NodeGuid(Path));
      PutChar(')');
    }
    if (NodeLength(Path) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Put("/BAD");
      return;
    }
    Path = NextNode(Path);
  }
}

VOID PutDevicePathOn(EFI_HANDLE Handle, EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &Interface))) {
    PutDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface));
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

VOID StoreRecord() {
  static UINT8 Record[platform::kSettingsRecordSize];
  FillSequence(Record, sizeof(Record), kRecordSeed);
  EFI_STATUS Status = StoreSettingsVariable(Record, sizeof(Record));
  Put("FVC STORE");
  FieldDec("status", Status);
  FieldDec("size", sizeof(Record));
  FieldDec("seed", kRecordSeed);
  EndLine();
}

VOID ReportImages() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gLoadedImageGuid, nullptr, &Count, &Handles))) {
    Count = 0;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = LoadedImageOf(Handles[Index]);
    const EFI_DEVICE_PATH_PROTOCOL *File =
        Image ? static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath) : nullptr;
    if (!File || File->SubType != DEVICE_PATH_MEDIA_FIRMWARE_FILE || !IsFirmwareNode(File) ||
        !SameGuid(gDriverFileGuid, NodeGuid(File))) {
      continue;
    }
    Found++;
    Put("FVC IMAGE");
    FieldDec("position", PositionOf(Handles[Index]));
    // The DXE core is the one image nobody started: its parent is NULL.
    EFI_LOADED_IMAGE_PROTOCOL *Parent = Image->ParentHandle ? LoadedImageOf(Image->ParentHandle) : nullptr;
    FieldDec("parent-is-root", Parent && Parent->ParentHandle == nullptr);
    Put(" file-path=");
    PutDevicePath(File);
    Put(" device=");
    PutDevicePathOn(Image->DeviceHandle, &gDevicePathGuid);
    VOID *Interface = nullptr;
    FieldDec("device-is-volume",
             !EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gFirmwareVolume2Guid, &Interface)));
    Put(" image-path=");
    PutDevicePathOn(Handles[Index], &gLoadedImageDevicePathGuid);
    EndLine();
  }
  Put("FVC IMAGES");
  FieldDec("found", Found);
  EndLine();
  if (Handles) {
    gBS->FreePool(Handles);
  }
}

VOID ReportProtocol(const char *Name, EFI_GUID *Guid, VOID **First) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles))) {
    Count = 0;
  }
  Put("FVC PROTOCOL name=");
  Put(Name);
  FieldDec("count", Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Put(Index ? "," : " positions=");
    PutDec(PositionOf(Handles[Index]));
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
VOID ReportFile() {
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
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
    VOID *Depex = nullptr;
    UINTN DepexSize = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(Volume->ReadSection(Volume, &gDriverFileGuid, EFI_SECTION_DXE_DEPEX, 0, &Depex, &DepexSize,
                                      &Authentication))) {
      continue;
    }
    Found++;
    Put("FVC FILE depex=");
    PutBytes(static_cast<const UINT8 *>(Depex), DepexSize);
    gBS->FreePool(Depex);
    VOID *Name = nullptr;
    UINTN NameSize = 0;
    Put(" ui=");
    if (!EFI_ERROR(Volume->ReadSection(Volume, &gDriverFileGuid, EFI_SECTION_USER_INTERFACE, 0, &Name, &NameSize,
                                       &Authentication))) {
      const CHAR16 *Text = static_cast<const CHAR16 *>(Name);
      for (UINTN At = 0; At < NameSize / 2 && Text[At]; At++) {
        PutChar(static_cast<char>(Text[At] >= 0x21 && Text[At] < 0x7F ? Text[At] : '?'));
      }
      gBS->FreePool(Name);
    }
    EndLine();
  }
  Put("FVC FILES");
  FieldDec("found", Found);
  EndLine();
  if (Handles) {
    gBS->FreePool(Handles);
  }
}

VOID ReportTable(SETTINGS_HOOK_PROTOCOL *Hook) {
  static UINT8 Table[platform::kOptionTableCapacity];
  FillBytes(Table, sizeof(Table), 0xFF);
  UINT32 Capacity = sizeof(Table);
  EFI_STATUS Status = ExportOptionTable(Hook, Table, &Capacity);
  Put("FVC TABLE");
  FieldDec("status", Status);
  FieldDec("capacity", Capacity);
  EndLine();
  DumpTable("FVC TBL", Table, sizeof(Table));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FvClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ClientInit(ImageHandle, SystemTable);
  EndLine();
  const BOOLEAN Store = HasArgument("store");
  Put("FVC START mode=");
  Put(Store ? "store" : "check");
  EndLine();
  if (Store) {
    StoreRecord();
    Line("FVC DONE");
    // A warm restart keeps the variable store for the next boot's dispatch.
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &mAllCount, &mAll))) {
    mAllCount = 0;
  }
  Put("FVC HANDLES");
  FieldDec("count", mAllCount);
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(ImageHandle);
  FieldDec("client", PositionOf(ImageHandle));
  FieldDec("shell", Self ? PositionOf(Self->ParentHandle) : ~static_cast<UINTN>(0));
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
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
