// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver as the boot manager loads it. Before a restart the client
// registers the image as a driver load option (Driver#### with a device path
// to the file on its own disk, at the front of DriverOrder) and stores a
// known record; the firmware then loads the driver on the next boot, before
// the shell starts. On that boot the client looks at what is there: the hook
// protocol, the image and who loaded it, the record through the option table;
// then it takes its load option and variables away again.
#include "Client.h"
// The C caller declares its functions without C++ linkage.
extern "C" {
#include "SettingsCaller.h"
}

namespace {

// The client's own variables: the option number it registered and the
// settings variable as it was before.
EFI_GUID gClientVariableGuid = {0x2C7B14E9, 0x5D0A, 0x4E63, {0x9F, 0x2B, 0x71, 0xC4, 0x08, 0xE5, 0x3A, 0x96}};
CHAR16 gMarkerName[] = u"SettingsClientOption";
CHAR16 gBackupName[] = u"SettingsClientSaved";
CHAR16 gDriverOrderName[] = u"DriverOrder";
CHAR16 gDriverFileName[] = u"SettingsDxe.efi";
CHAR16 gDescription[] = u"Settings";

// The record the boot manager's load must find: the sequence with this seed.
constexpr UINT32 kRestartSeed = 0xB007;
constexpr UINT32 kMaxOrder = 64;
constexpr UINT32 kMaxOption = 1024;

UINT8 mRecord[platform::kSettingsRecordSize];
UINT8 mOption[kMaxOption];
UINT8 mSaved[4096];
UINT16 mOrder[kMaxOrder + 1];

BOOLEAN VariableExists(CHAR16 *Name, EFI_GUID *Guid) {
  UINTN Size = 0;
  return gRT->GetVariable(Name, Guid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL ? TRUE : FALSE;
}

EFI_STATUS DeleteVariable(CHAR16 *Name, EFI_GUID *Guid) {
  EFI_STATUS Status = gRT->SetVariable(Name, Guid, 0, 0, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

BOOLEAN StartsWithFirmwareFile(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == DEVICE_PATH_TYPE_MEDIA && Path->SubType == DEVICE_PATH_MEDIA_FIRMWARE_FILE
             ? TRUE
             : FALSE;
}

}  // namespace

VOID PrepareBootManagerRestart() {
  BeginTest("bootsetup", "Registering the driver with the boot manager for the next boot");
  // The settings variable as the client found it goes into a backup of its
  // own; the next boot puts it back.
  UINTN SavedSize = sizeof(mSaved);
  UINT32 SavedAttributes = 0;
  EFI_STATUS Backup = EFI_SUCCESS;
  if (gRT->GetVariable(gVariableName, &gVariableGuid, &SavedAttributes, &SavedSize, mSaved) == EFI_SUCCESS) {
    Backup = gRT->SetVariable(gBackupName, &gClientVariableGuid, kVariableAttributes, SavedSize, mSaved);
  } else {
    Backup = DeleteVariable(gBackupName, &gClientVariableGuid);
  }
  FillSequence(mRecord, sizeof(mRecord), kRestartSeed);
  EFI_STATUS Record = StoreSettingsVariable(mRecord, sizeof(mRecord));

  const EFI_DEVICE_PATH_PROTOCOL *Disk = nullptr;
  UINTN DiskSize = 0;
  EFI_STATUS PathStatus = ClientDiskPath(&Disk, &DiskSize);
  const UINTN OptionSize =
      DiskSize != 0 ? BuildLoadOption(mOption, sizeof(mOption), gDescription, Disk, DiskSize, gDriverFileName) : 0;

  UINT32 Number = 0;
  CHAR16 Name[16];
  for (; Number < 0x100; Number++) {
    DriverOptionName(Name, Number);
    if (!VariableExists(Name, &gGlobalVariableGuid)) {
      break;
    }
  }
  EFI_STATUS Option = EFI_NOT_STARTED;
  EFI_STATUS Order = EFI_NOT_STARTED;
  EFI_STATUS Marker = EFI_NOT_STARTED;
  UINTN OrderSize = 0;
  if (OptionSize != 0 && Number < 0x100) {
    Option = gRT->SetVariable(Name, &gGlobalVariableGuid, kVariableAttributes, OptionSize, mOption);
    // The new option goes first, in front of any the firmware has.
    OrderSize = sizeof(UINT16) * kMaxOrder;
    if (gRT->GetVariable(gDriverOrderName, &gGlobalVariableGuid, nullptr, &OrderSize, &mOrder[1]) != EFI_SUCCESS) {
      OrderSize = 0;
    }
    mOrder[0] = static_cast<UINT16>(Number);
    OrderSize += sizeof(UINT16);
    Order = gRT->SetVariable(gDriverOrderName, &gGlobalVariableGuid, kVariableAttributes, OrderSize, mOrder);
    const UINT16 Value = static_cast<UINT16>(Number);
    Marker = gRT->SetVariable(gMarkerName, &gClientVariableGuid, kVariableAttributes, sizeof(Value),
                              const_cast<UINT16 *>(&Value));
  }
  Tag("BOOTSETUP");
  Field("option", Number);
  FieldDec("option-size", OptionSize);
  FieldDec("disk-path", DiskSize);
  Field("path-status", PathStatus);
  Field("backup", Backup);
  Field("record", Record);
  Field("driver", Option);
  Field("order", Order);
  FieldDec("order-size", OrderSize);
  Field("marker", Marker);
  EndLine();

  EndTest("bootsetup");
}

VOID RunBootManagerCheck() {
  BeginTest("bootcheck", "The driver as the boot manager loaded it");
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(gImageHandle);

  // The option the previous boot registered, read back.
  UINT16 Number = 0xFFFF;
  UINTN Size = sizeof(Number);
  EFI_STATUS MarkerStatus = gRT->GetVariable(gMarkerName, &gClientVariableGuid, nullptr, &Size, &Number);
  CHAR16 Name[16];
  DriverOptionName(Name, Number);
  UINTN OptionSize = sizeof(mOption);
  UINT32 Attributes = 0;
  EFI_STATUS OptionStatus = gRT->GetVariable(Name, &gGlobalVariableGuid, nullptr, &OptionSize, mOption);
  BOOLEAN OptionNamesDriver = FALSE;
  if (OptionStatus == EFI_SUCCESS && OptionSize > LOAD_OPTION_DESCRIPTION_OFFSET + sizeof(gDescription)) {
    CopyBytes(&Attributes, mOption, 4);
    OptionNamesDriver = PathNamesFile(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
                                          mOption + LOAD_OPTION_DESCRIPTION_OFFSET + sizeof(gDescription)),
                                      gDriverFileName);
  }
  UINTN OrderSize = sizeof(UINT16) * kMaxOrder;
  EFI_STATUS OrderStatus = gRT->GetVariable(gDriverOrderName, &gGlobalVariableGuid, nullptr, &OrderSize, mOrder);
  const UINT32 OrderFirst = OrderStatus == EFI_SUCCESS && OrderSize >= sizeof(UINT16) ? mOrder[0] : 0xFFFFFFFFu;

  // The images loaded from the driver's file, and who loaded them.
  UINT32 Images = 0;
  BOOLEAN ParentIsShell = FALSE;
  BOOLEAN ParentIsFirmware = FALSE;
  BOOLEAN SameDisk = FALSE;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gLoadedImageGuid, nullptr, &HandleCount, &Handles))) {
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      EFI_LOADED_IMAGE_PROTOCOL *Image = LoadedImageOf(Handles[Index]);
      if (Image == nullptr || Handles[Index] == gImageHandle ||
          !PathNamesFile(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath), gDriverFileName)) {
        continue;
      }
      if (Images++ == 0) {
        ParentIsShell = Self != nullptr && Image->ParentHandle == Self->ParentHandle ? TRUE : FALSE;
        EFI_LOADED_IMAGE_PROTOCOL *Parent = LoadedImageOf(Image->ParentHandle);
        ParentIsFirmware =
            Parent != nullptr && StartsWithFirmwareFile(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Parent->FilePath))
                ? TRUE
                : FALSE;
        SameDisk = Self != nullptr && Image->DeviceHandle == Self->DeviceHandle ? TRUE : FALSE;
      }
    }
    gBS->FreePool(Handles);
  }

  // The record through the option table, as a C caller asks for it.
  UINT32 Required = 0;
  FillBytes(gTable, sizeof(gTable), 0xFF);
  UINTN Entries = SettingsCallerExportTable(gBS, gTable, platform::kOptionTableCapacity, &Required);
  UINT32 BufferSize = 0xFFFFFFFFu;
  UINTN Buffers = SettingsCallerCountBuffers(gBS, 0xA014, &BufferSize);

  Tag("BOOTSEEN");
  FieldDec("hooks", gHooksAtStart.Count);
  FieldDec("heaplists", gHeapListsAtStart.Count);
  FieldDec("images", Images);
  FieldDec("parent-shell", ParentIsShell);
  FieldDec("parent-firmware", ParentIsFirmware);
  FieldDec("same-disk", SameDisk);
  EndLine();
  Tag("BOOTOPTION");
  Field("marker", MarkerStatus);
  Field("option", Number);
  Field("status", OptionStatus);
  Field("attributes", Attributes);
  FieldDec("names-driver", OptionNamesDriver);
  Field("order-status", OrderStatus);
  Field("order-first", OrderFirst);
  EndLine();
  Tag("CEXPORT");
  FieldDec("entries", Entries);
  FieldDec("required", Required);
  EndLine();
  Tag("CCOUNT");
  Field("handle", 0xA014);
  FieldDec("count", Buffers);
  FieldDec("size", BufferSize);
  EndLine();
  if (Entries != 0) {
    DumpTable(gTable, platform::kOptionTableCapacity);
  }

  // Cleanup: the load option out of the order and away, the settings
  // variable as it was before the restart, the client's own variables gone.
  EFI_STATUS RemoveOption = MarkerStatus == EFI_SUCCESS ? DeleteVariable(Name, &gGlobalVariableGuid) : EFI_NOT_FOUND;
  EFI_STATUS RemoveOrder = EFI_SUCCESS;
  if (OrderStatus == EFI_SUCCESS && MarkerStatus == EFI_SUCCESS) {
    UINTN Kept = 0;
    for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16); Index++) {
      if (mOrder[Index] != Number) {
        mOrder[Kept++] = mOrder[Index];
      }
    }
    RemoveOrder = Kept == 0 ? DeleteVariable(gDriverOrderName, &gGlobalVariableGuid)
                            : gRT->SetVariable(gDriverOrderName, &gGlobalVariableGuid, kVariableAttributes,
                                               Kept * sizeof(UINT16), mOrder);
  }
  UINTN SavedSize = sizeof(mSaved);
  UINT32 SavedAttributes = 0;
  EFI_STATUS RestoreRecord =
      gRT->GetVariable(gBackupName, &gClientVariableGuid, &SavedAttributes, &SavedSize, mSaved) == EFI_SUCCESS
          ? gRT->SetVariable(gVariableName, &gVariableGuid, SavedAttributes, SavedSize, mSaved)
          : DeleteVariable(gVariableName, &gVariableGuid);
  EFI_STATUS RemoveBackup = DeleteVariable(gBackupName, &gClientVariableGuid);
  EFI_STATUS RemoveMarker = DeleteVariable(gMarkerName, &gClientVariableGuid);
  Tag("BOOTCLEAN");
  Field("option", RemoveOption);
  Field("order", RemoveOrder);
  Field("record", RestoreRecord);
  Field("backup", RemoveBackup);
  Field("marker", RemoveMarker);
  EndLine();

  EndTest("bootcheck");
}
