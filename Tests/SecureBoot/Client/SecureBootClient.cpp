// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Secure Boot client: a small UEFI application that the firmware's boot
// manager starts from the test disk as its removable-media boot file (no
// shell: firmware that enforces Secure Boot may refuse to start one). The
// file "phase" beside it names one of three phases:
//
//   enroll     in setup mode: writes db, KEK and PK from the authenticated
//              payloads on the disk (PK last, which ends setup mode), then
//              restarts so that the firmware enforces the new keys;
//   check      under enforcement: loads each driver file from the disk by its
//              device path, as a driver from a disk is loaded, and reports
//              the load and start statuses and the protocols each load left;
//              then registers the files as driver load options and restarts;
//   bootcheck  on the boot after that: reports what the boot manager's loads
//              left before the shell started.
//
// Every line it prints for the runner starts with "SB "; the runner owns the
// expectations.
#include "UefiClient/Console.h"
#include "UefiClient/DevicePath.h"
#include "UefiClient/Disk.h"
#include "UefiClient/Protocols.h"
#include "UefiClient/Settings.h"

namespace {

constexpr UINT32 kNoPhase = 0;
constexpr UINT32 kEnroll = 1;
constexpr UINT32 kCheck = 2;
constexpr UINT32 kBootCheck = 3;

// The phase the runner wrote into the file "phase": one word, maybe followed
// by a line end.
UINT32 ReadPhase() {
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadDiskFile(u"phase", &Data, &Size))) {
    return kNoPhase;
  }
  while (Size != 0 && (Data[Size - 1] == '\n' || Data[Size - 1] == '\r' || Data[Size - 1] == ' ')) {
    Size--;
  }
  const char *const Words[] = {"enroll", "check", "bootcheck"};
  UINT32 Phase = kNoPhase;
  for (UINT32 Index = 0; Index < 3; Index++) {
    const UINTN Length = AsciiLength(Words[Index]);
    BOOLEAN Same = Length == Size ? TRUE : FALSE;
    for (UINTN At = 0; Same && At < Length; At++) {
      Same = Data[At] == static_cast<UINT8>(Words[Index][At]) ? TRUE : FALSE;
    }
    if (Same) {
      Phase = Index + 1;
    }
  }
  gBS->FreePool(Data);
  return Phase;
}

const EFI_DEVICE_PATH_PROTOCOL *gDiskPath;
UINTN gDiskPathSize;

// ---------------------------------------------------------------------------
// Variables.

UINT8 ReadByteVariable(CHAR16 *Name, EFI_GUID *Guid) {
  UINT8 Value = 0xFF;
  UINTN Size = sizeof(Value);
  if (EFI_ERROR(gRT->GetVariable(Name, Guid, nullptr, &Size, &Value)) || Size != 1) {
    return 0xFF;
  }
  return Value;
}

VOID ReportState() {
  CHAR16 SetupMode[] = u"SetupMode";
  CHAR16 SecureBoot[] = u"SecureBoot";
  Put("SB STATE");
  Field("setupmode", ReadByteVariable(SetupMode, &gGlobalVariableGuid));
  Field("secureboot", ReadByteVariable(SecureBoot, &gGlobalVariableGuid));
  EndLine();
}

// The record the signed load must find, and the boot manager's load after
// the restart: the sequence with this seed.
constexpr UINT32 kRecordSeed = 0x5EC0B007;
UINT8 gRecord[platform::kSettingsRecordSize];

// ---------------------------------------------------------------------------
// Enrolment: each file holds a signed variable update (the authentication
// header and the signature list), written with time-based authentication.

struct KeyVariable {
  const CHAR16 *Name;
  EFI_GUID *Guid;
  const CHAR16 *File;
};

VOID Enroll() {
  // db and KEK while no platform key exists; PK last ends setup mode.
  const KeyVariable Keys[] = {
      {u"db", &gImageSecurityDatabaseGuid, u"db.auth"},
      {u"KEK", &gGlobalVariableGuid, u"KEK.auth"},
      {u"PK", &gGlobalVariableGuid, u"PK.auth"},
  };
  for (const KeyVariable &Key : Keys) {
    UINT8 *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadDiskFile(Key.File, &Data, &Size);
    EFI_STATUS Write = EFI_NOT_STARTED;
    if (!EFI_ERROR(Status)) {
      Write = gRT->SetVariable(const_cast<CHAR16 *>(Key.Name), Key.Guid,
                               kVariableAttributes | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Size, Data);
      gBS->FreePool(Data);
    }
    Put("SB ENROLL");
    FieldWide("name", Key.Name);
    Field("read", Status);
    Field("size", Size);
    Field("status", Write);
    EndLine();
  }
}

// ---------------------------------------------------------------------------
// The record as the driver holds it, through its option table.

UINT8 gTable[platform::kOptionTableCapacity];

// Offset of the first record byte that differs from the stored one (33 to
// 638), 0 when all match, 1 when the table cannot be read.
UINT32 RecordMismatch(SETTINGS_HOOK_PROTOCOL *Hook) {
  FillBytes(gTable, sizeof(gTable), 0);
  UINT32 Capacity = sizeof(gTable);
  ExportOptionTable(Hook, gTable, &Capacity);
  for (UINT32 At = 0; At < 4; At++) {
    if (gTable[At] != static_cast<UINT8>(platform::kOptionTableSignature[At])) {
      return 1;
    }
  }
  if (!DecodeTable(gTable, sizeof(gTable)).Valid) {
    return 1;
  }
  for (UINT32 Offset = platform::kSettingsOptionsOffset; Offset < platform::kSettingsUsedLength; Offset++) {
    if (gDecodedRecord[Offset] != gRecord[Offset]) {
      return Offset;
    }
  }
  return 0;
}

// " hooks=N lists=N record=..." for what is there now.
VOID ReportProtocols(InstanceSet *Hooks, InstanceSet *Lists) {
  FindInstances(&gHookGuid, Hooks);
  FindInstances(&gHeapListGuid, Lists);
  Field("hooks", Hooks->Count);
  Field("lists", Lists->Count);
  if (Hooks->Count == 1) {
    Field("record", RecordMismatch(static_cast<SETTINGS_HOOK_PROTOCOL *>(Hooks->Items[0].Interface)));
  }
}

// ---------------------------------------------------------------------------
// The driver files on the disk: the runner writes them, the client loads each.

const CHAR16 *const kDriverFiles[] = {
    u"SettingsDxe.efi",  // signed with a key in db
    u"Unsigned.efi",     // the same image without a signature
    u"Tampered.efi",     // the signed image with one byte of its code changed
    u"OtherKey.efi",     // signed with a key that is not in db
};
constexpr UINT32 kDriverFileCount = sizeof(kDriverFiles) / sizeof(kDriverFiles[0]);

UINT8 gPath[600];

// Loads one file either through its device path (the firmware reads it, as
// for any driver from a disk) or from a copy in memory with no path, as the
// firmware tests load the driver; reports what the load left.
VOID LoadOne(const CHAR16 *Name, BOOLEAN FromBuffer) {
  Put("SB LOAD");
  FieldWide("file", Name);
  Put(FromBuffer ? " via=buffer" : " via=path");
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Prepared = EFI_SUCCESS;
  if (FromBuffer) {
    Prepared = ReadDiskFile(Name, &Data, &Size);
  } else if (BuildFilePath(gPath, sizeof(gPath), gDiskPath, gDiskPathSize, Name) == 0) {
    Prepared = EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(Prepared)) {
    Field("prepare", Prepared);
    EndLine();
    return;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Load = FromBuffer ? gBS->LoadImage(FALSE, gImageHandle, nullptr, Data, Size, &Image)
                               : gBS->LoadImage(FALSE, gImageHandle, gPath, nullptr, 0, &Image);
  EFI_STATUS Start = EFI_NOT_STARTED;
  // A refused image may still come with a handle; starting it must fail
  // as well, and the handle must then be given back.
  if (Image != nullptr) {
    Start = gBS->StartImage(Image, nullptr, nullptr);
  }
  Field("load", Load);
  Field("handle", Image != nullptr ? 1 : 0);
  Field("start", Start);
  if (Image != nullptr && EFI_ERROR(Load)) {
    Field("unload", gBS->UnloadImage(Image));
  }
  if (Data != nullptr) {
    gBS->FreePool(Data);
  }
  InstanceSet Hooks;
  InstanceSet Lists;
  ReportProtocols(&Hooks, &Lists);
  // Every instance goes, so that the next load is judged on its own.
  EFI_STATUS Removed = RemoveInstances(&gHookGuid, Hooks, nullptr);
  EFI_STATUS ListsRemoved = RemoveInstances(&gHeapListGuid, Lists, nullptr);
  Field("removed", EFI_ERROR(Removed) ? Removed : ListsRemoved);
  EndLine();
}

VOID LoadEach() {
  for (const CHAR16 *Name : kDriverFiles) {
    LoadOne(Name, FALSE);
    LoadOne(Name, TRUE);
  }
}

// ---------------------------------------------------------------------------
// The boot manager: one active driver load option per file, the refused ones
// first, so that the signed one is loaded after every refusal.

constexpr UINT16 kFirstOption = 0x5B00;
UINT8 gOption[700];

VOID RegisterDrivers() {
  UINT16 Order[kDriverFileCount];
  for (UINT32 Index = 0; Index < kDriverFileCount; Index++) {
    // The signed file is listed last.
    const CHAR16 *Name = kDriverFiles[(Index + 1) % kDriverFileCount];
    const UINT16 Number = static_cast<UINT16>(kFirstOption + Index);
    Order[Index] = Number;
    const UINTN OptionSize = BuildLoadOption(gOption, sizeof(gOption), u"Settings", gDiskPath, gDiskPathSize, Name);
    EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
    if (OptionSize != 0) {
      CHAR16 Variable[16];
      DriverOptionName(Variable, Number);
      Status = gRT->SetVariable(Variable, &gGlobalVariableGuid, kVariableAttributes, OptionSize, gOption);
    }
    Put("SB OPTION");
    Field("number", Number);
    FieldWide("file", Name);
    Field("status", Status);
    EndLine();
  }
  CHAR16 DriverOrder[] = u"DriverOrder";
  Put("SB ORDER");
  Field("status", gRT->SetVariable(DriverOrder, &gGlobalVariableGuid, kVariableAttributes, sizeof(Order), Order));
  EndLine();
}

VOID ReportBootManagerLoads() {
  InstanceSet Hooks;
  InstanceSet Lists;
  Put("SB BOOTLOADED");
  ReportProtocols(&Hooks, &Lists);
  EndLine();
  // Which driver files have a loaded image now, started or not.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gLoadedImageGuid, nullptr, &Count, &Handles);
  for (const CHAR16 *Name : kDriverFiles) {
    UINT32 Images = 0;
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Count; Index++) {
      EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Handles[Index]);
      if (Loaded != nullptr && PathNamesFile(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Loaded->FilePath), Name)) {
        Images++;
      }
    }
    Put("SB IMAGE");
    FieldWide("file", Name);
    Field("count", Images);
    EndLine();
  }
  if (!EFI_ERROR(Status)) {
    gBS->FreePool(Handles);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SecureBootClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ClientInit(ImageHandle, SystemTable);
  const UINT32 Phase = ReadPhase();
  const BOOLEAN Enrolling = Phase == kEnroll ? TRUE : FALSE;
  const BOOLEAN Checking = Phase == kCheck ? TRUE : FALSE;
  const BOOLEAN BootCheck = Phase == kBootCheck ? TRUE : FALSE;
  EndLine();
  Put("SECUREBOOT-CLIENT START phase=");
  Put(Enrolling ? "enroll" : Checking ? "check" : BootCheck ? "bootcheck" : "none");
  EndLine();
  ReportState();
  UINT32 Reset = EfiResetShutdown;
  if (Enrolling) {
    Enroll();
    ReportState();
    Reset = EfiResetCold;
  } else if (Checking || BootCheck) {
    FillSequence(gRecord, sizeof(gRecord), kRecordSeed);
    Put("SB DISK");
    Field("status", ClientDiskPath(&gDiskPath, &gDiskPathSize));
    EndLine();
    if (Checking) {
      Put("SB RECORD");
      Field("status", StoreSettingsVariable(gRecord, sizeof(gRecord)));
      EndLine();
      LoadEach();
      RegisterDrivers();
      Reset = EfiResetWarm;
    } else {
      ReportBootManagerLoads();
    }
  }
  Put("SECUREBOOT-CLIENT DONE");
  EndLine();
  gRT->ResetSystem(Reset, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
