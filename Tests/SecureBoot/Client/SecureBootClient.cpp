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
#include "Kit/Uefi.h"
// The public header gives the hook call and the option table layout.
#include "SettingsHook.h"

extern "C" void *memset(void *Buffer, int Value, size_t Length);
extern "C" void *memcpy(void *Destination, const void *Source, size_t Length);

namespace {

// ---------------------------------------------------------------------------
// The few UEFI types beyond the kit's, from the UEFI 2.x standard.

struct LoadedImage {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
};
KIT_STATIC_ASSERT(offsetof(LoadedImage, DeviceHandle) == 24, LoadedImageDeviceHandle);
KIT_STATIC_ASSERT(offsetof(LoadedImage, LoadOptions) == 56, LoadedImageLoadOptions);

struct FileProtocol;
typedef EFI_STATUS(EFIAPI *FileOpen)(FileProtocol *This, FileProtocol **New, CHAR16 *Name, UINT64 Mode,
                                     UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *FileClose)(FileProtocol *This);
typedef EFI_STATUS(EFIAPI *FileRead)(FileProtocol *This, UINTN *Size, VOID *Buffer);
struct FileProtocol {
  UINT64 Revision;
  FileOpen Open;
  FileClose Close;
  VOID *Delete;
  FileRead Read;
};
KIT_STATIC_ASSERT(offsetof(FileProtocol, Read) == 32, FileProtocolRead);

struct SimpleFileSystem;
typedef EFI_STATUS(EFIAPI *OpenVolume)(SimpleFileSystem *This, FileProtocol **Root);
struct SimpleFileSystem {
  UINT64 Revision;
  OpenVolume Open;
};

constexpr UINT64 kFileModeRead = 1;
constexpr UINT8 kPathMedia = 0x04;
constexpr UINT8 kPathMediaFile = 0x04;
constexpr UINT8 kPathEnd = 0x7F;
constexpr UINT8 kPathEndEntire = 0xFF;

constexpr UINT32 kVarNonVolatile = 0x01;
constexpr UINT32 kVarBootAccess = 0x02;
constexpr UINT32 kVarRuntimeAccess = 0x04;
constexpr UINT32 kVarTimeBasedAuth = 0x20;
constexpr UINT32 kLoadOptionActive = 0x01;

EFI_GUID gLoadedImageGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
EFI_GUID gDevicePathGuid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
EFI_GUID gFileSystemGuid = {0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
EFI_GUID gGlobalGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
EFI_GUID gImageSecurityGuid = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
EFI_GUID gHookGuid = {0x0ECAD4A0, 0x75E9, 0x46D7, {0xA3, 0xA6, 0x81, 0xFE, 0x17, 0x3F, 0x2E, 0xCA}};
EFI_GUID gHeapListGuid = {0xAF62673D, 0xDEDA, 0x43AE, {0x8F, 0x03, 0x9C, 0x2D, 0x89, 0xFD, 0x78, 0xDA}};
// The settings variable, as the hand-over documents name it.
EFI_GUID gSettingsGuid = {0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};
CHAR16 gSettingsName[] = u"UlxSetupRqw";

EFI_HANDLE gImage;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConOut;

// ---------------------------------------------------------------------------
// Output: one line at a time to the console, which the firmware mirrors to
// the serial port.

CHAR16 gLine[256];
UINTN gLength;

VOID EndLine() {
  gLine[gLength++] = u'\r';
  gLine[gLength++] = u'\n';
  gLine[gLength] = 0;
  gConOut->OutputString(gConOut, gLine);
  gLength = 0;
}

VOID PutChar(char C) {
  if (gLength + 3 >= sizeof(gLine) / sizeof(gLine[0])) {
    gLine[gLength] = 0;
    gConOut->OutputString(gConOut, gLine);
    gLength = 0;
  }
  gLine[gLength++] = static_cast<CHAR16>(static_cast<UINT8>(C));
}

VOID Put(const char *Text) {
  while (*Text != 0) {
    PutChar(*Text++);
  }
}

VOID PutWide(const CHAR16 *Text) {
  while (*Text != 0) {
    PutChar(static_cast<char>(*Text++));
  }
}

VOID PutHex(UINT64 Value) {
  char Digits[16];
  UINT32 Count = 0;
  do {
    Digits[Count++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Put("0x");
  while (Count != 0) {
    PutChar(Digits[--Count]);
  }
}

VOID Field(const char *Key, UINT64 Value) {
  PutChar(' ');
  Put(Key);
  PutChar('=');
  PutHex(Value);
}

VOID FieldText(const char *Key, const CHAR16 *Value) {
  PutChar(' ');
  Put(Key);
  PutChar('=');
  PutWide(Value);
}

// ---------------------------------------------------------------------------
// The disk the client was started from.

EFI_HANDLE DiskHandle() {
  LoadedImage *Self = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImage, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Self)))) {
    return nullptr;
  }
  return Self->DeviceHandle;
}

// Reads a whole file from the root of the client's disk into pool.
EFI_STATUS ReadDiskFile(CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  *Data = nullptr;
  *Size = 0;
  SimpleFileSystem *Volume = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(DiskHandle(), &gFileSystemGuid, reinterpret_cast<VOID **>(&Volume));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileProtocol *Root = nullptr;
  Status = Volume->Open(Volume, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileProtocol *File = nullptr;
  Status = Root->Open(Root, &File, Name, kFileModeRead, 0);
  if (!EFI_ERROR(Status)) {
    constexpr UINTN kMaxFile = 64 * 1024;
    Status = gBS->AllocatePool(EfiBootServicesData, kMaxFile, reinterpret_cast<VOID **>(Data));
    if (!EFI_ERROR(Status)) {
      UINTN Read = kMaxFile;
      Status = File->Read(File, &Read, *Data);
      *Size = Read;
      // A payload as large as the buffer may have been cut short.
      if (!EFI_ERROR(Status) && Read == kMaxFile) {
        Status = EFI_BAD_BUFFER_SIZE;
      }
      if (EFI_ERROR(Status)) {
        gBS->FreePool(*Data);
        *Data = nullptr;
        *Size = 0;
      }
    }
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}

constexpr UINT32 kNoPhase = 0;
constexpr UINT32 kEnroll = 1;
constexpr UINT32 kCheck = 2;
constexpr UINT32 kBootCheck = 3;

// The phase the runner wrote into the file "phase": one word, maybe followed
// by a line end.
UINT32 ReadPhase() {
  CHAR16 Name[] = u"phase";
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadDiskFile(Name, &Data, &Size))) {
    return kNoPhase;
  }
  while (Size != 0 && (Data[Size - 1] == '\n' || Data[Size - 1] == '\r' || Data[Size - 1] == ' ')) {
    Size--;
  }
  const char *const Words[] = {"enroll", "check", "bootcheck"};
  UINT32 Phase = kNoPhase;
  for (UINT32 Index = 0; Index < 3; Index++) {
    UINTN Length = 0;
    while (Words[Index][Length] != 0) {
      Length++;
    }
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

UINT16 NodeLength(const UINT8 *Node) { return static_cast<UINT16>(Node[2] | (Node[3] << 8)); }

BOOLEAN IsEndNode(const UINT8 *Node) { return Node[0] == kPathEnd && Node[1] == kPathEndEntire ? TRUE : FALSE; }

VOID SetNode(UINT8 *At, UINT8 Type, UINT8 SubType, UINTN Length) {
  At[0] = Type;
  At[1] = SubType;
  At[2] = static_cast<UINT8>(Length);
  At[3] = static_cast<UINT8>(Length >> 8);
}

UINT8 gDiskPath[512];
UINTN gDiskPathSize;

// The device path of the client's disk, without its end node.
EFI_STATUS FindDiskPath() {
  UINT8 *Path = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(DiskHandle(), &gDevicePathGuid, reinterpret_cast<VOID **>(&Path));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  for (UINT32 Nodes = 0; !IsEndNode(Path + Size); Nodes++) {
    const UINT16 Length = NodeLength(Path + Size);
    if (Nodes == 64 || Length < 4 || Size + Length > sizeof(gDiskPath) - 4) {
      return EFI_UNSUPPORTED;
    }
    Size += Length;
  }
  memcpy(gDiskPath, Path, Size);
  gDiskPathSize = Size;
  return EFI_SUCCESS;
}

UINTN WideLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Disk path, a file node "\<Name>" and the end node, into Out; its size.
UINTN FilePath(UINT8 *Out, UINTN Capacity, const CHAR16 *Name) {
  const UINTN NameBytes = (WideLength(Name) + 2) * sizeof(CHAR16);  // the backslash and the terminator
  const UINTN Total = gDiskPathSize + 4 + NameBytes + 4;
  if (Total > Capacity) {
    return 0;
  }
  memcpy(Out, gDiskPath, gDiskPathSize);
  UINT8 *Node = Out + gDiskPathSize;
  SetNode(Node, kPathMedia, kPathMediaFile, 4 + NameBytes);
  CHAR16 Backslash = u'\\';
  memcpy(Node + 4, &Backslash, sizeof(CHAR16));
  memcpy(Node + 4 + sizeof(CHAR16), Name, NameBytes - sizeof(CHAR16));
  SetNode(Node + 4 + NameBytes, kPathEnd, kPathEndEntire, 4);
  return Total;
}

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
  Field("setupmode", ReadByteVariable(SetupMode, &gGlobalGuid));
  Field("secureboot", ReadByteVariable(SecureBoot, &gGlobalGuid));
  EndLine();
}

// The record the signed load must find, and the boot manager's load after
// the restart: a 32-bit LCG (state = state * 1103515245 + 12345) seeded with
// this value, each byte bits 23..16 of the state after a step.
constexpr UINT32 kRecordSeed = 0x5EC0B007;
UINT8 gRecord[SETTINGS_RECORD_SIZE];

VOID FillRecord() {
  UINT32 State = kRecordSeed;
  for (UINT32 Index = 0; Index < SETTINGS_RECORD_SIZE; Index++) {
    State = State * 1103515245u + 12345u;
    gRecord[Index] = static_cast<UINT8>(State >> 16);
  }
}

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
      {u"db", &gImageSecurityGuid, u"db.auth"},
      {u"KEK", &gGlobalGuid, u"KEK.auth"},
      {u"PK", &gGlobalGuid, u"PK.auth"},
  };
  for (const KeyVariable &Key : Keys) {
    UINT8 *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadDiskFile(const_cast<CHAR16 *>(Key.File), &Data, &Size);
    EFI_STATUS Write = EFI_NOT_STARTED;
    if (!EFI_ERROR(Status)) {
      Write = gRT->SetVariable(const_cast<CHAR16 *>(Key.Name), Key.Guid,
                               kVarNonVolatile | kVarBootAccess | kVarRuntimeAccess | kVarTimeBasedAuth, Size, Data);
      gBS->FreePool(Data);
    }
    Put("SB ENROLL");
    FieldText("name", Key.Name);
    Field("read", Status);
    Field("size", Size);
    Field("status", Write);
    EndLine();
  }
}

// ---------------------------------------------------------------------------
// Protocol instances a load left behind.

constexpr UINT32 kMaxInstances = 8;
struct Instances {
  UINT32 Count;
  EFI_HANDLE Handle[kMaxInstances];
  VOID *Interface[kMaxInstances];
};

VOID FindInstances(EFI_GUID *Guid, Instances *Out) {
  Out->Count = 0;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count && Out->Count < kMaxInstances; Index++) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], Guid, &Interface))) {
      Out->Handle[Out->Count] = Handles[Index];
      Out->Interface[Out->Count] = Interface;
      Out->Count++;
    }
  }
  gBS->FreePool(Handles);
}

// Takes every instance away, so that the next load is judged on its own;
// the first failing status.
EFI_STATUS RemoveInstances(EFI_GUID *Guid, const Instances &Found) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINT32 Index = 0; Index < Found.Count; Index++) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface(Found.Handle[Index], Guid, Found.Interface[Index]);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

// ---------------------------------------------------------------------------
// The record as the driver holds it, through its option table: entries of an
// identifier (16 bits), a type byte whose low two bits give the width, and
// the value; the record's option bytes are the values in identifier order.

UINT8 gTable[OPTION_TABLE_CAPACITY];
UINT8 gWidth[SETTINGS_OPTION_COUNT];
UINT16 gValueAt[SETTINGS_OPTION_COUNT];

// Offset of the first record byte that differs from the stored one (33 to
// 638), 0 when all match, 1 when the table cannot be read.
UINT32 RecordMismatch(SETTINGS_HOOK_PROTOCOL *Hook) {
  memset(gTable, 0, sizeof(gTable));
  memset(gWidth, 0, sizeof(gWidth));
  UINT32 Capacity = sizeof(gTable);
  OPTION_TABLE_REQUEST Request = {gTable, &Capacity};
  HOOK_DATA Data = {0, &Request};
  Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
  UINT32 Signature = 0;
  memcpy(&Signature, gTable, sizeof(Signature));
  if (Signature != OPTION_TABLE_SIGNATURE) {
    return 1;
  }
  UINT32 At = OPTION_TABLE_HEADER_SIZE;
  for (;;) {
    if (At + 2 > sizeof(gTable)) {
      return 1;
    }
    const UINT32 Id = static_cast<UINT32>(gTable[At] | (gTable[At + 1] << 8));
    if (Id == OPTION_TABLE_END) {
      break;
    }
    const UINT32 Width = 1u << (gTable[At + OPTION_ENTRY_TYPE_OFFSET] & OPTION_TYPE_WIDTH_MASK);
    if (Id >= SETTINGS_OPTION_COUNT || gWidth[Id] != 0 || At + OPTION_ENTRY_VALUE_OFFSET + Width > sizeof(gTable)) {
      return 1;
    }
    gWidth[Id] = static_cast<UINT8>(Width);
    gValueAt[Id] = static_cast<UINT16>(At + OPTION_ENTRY_VALUE_OFFSET);
    At += OPTION_ENTRY_VALUE_OFFSET + Width;
  }
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET;
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    if (gWidth[Id] == 0 || Offset + gWidth[Id] > SETTINGS_USED_LENGTH) {
      return 1;
    }
    for (UINT32 Byte = 0; Byte < gWidth[Id]; Byte++) {
      if (gTable[gValueAt[Id] + Byte] != gRecord[Offset + Byte]) {
        return Offset + Byte;
      }
    }
    Offset += gWidth[Id];
  }
  return Offset == SETTINGS_USED_LENGTH ? 0 : 1;
}

// " hooks=N lists=N record=..." for what is there now.
VOID ReportProtocols(Instances *Hooks, Instances *Lists) {
  FindInstances(&gHookGuid, Hooks);
  FindInstances(&gHeapListGuid, Lists);
  Field("hooks", Hooks->Count);
  Field("lists", Lists->Count);
  if (Hooks->Count == 1) {
    Field("record", RecordMismatch(static_cast<SETTINGS_HOOK_PROTOCOL *>(Hooks->Interface[0])));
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
  FieldText("file", Name);
  Put(FromBuffer ? " via=buffer" : " via=path");
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Prepared = EFI_SUCCESS;
  if (FromBuffer) {
    CHAR16 File[32];
    const UINTN Length = WideLength(Name);
    memcpy(File, Name, (Length + 1) * sizeof(CHAR16));
    Prepared = ReadDiskFile(File, &Data, &Size);
  } else if (FilePath(gPath, sizeof(gPath), Name) == 0) {
    Prepared = EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(Prepared)) {
    Field("prepare", Prepared);
    EndLine();
    return;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Load = FromBuffer ? gBS->LoadImage(FALSE, gImage, nullptr, Data, Size, &Image)
                               : gBS->LoadImage(FALSE, gImage, gPath, nullptr, 0, &Image);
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
  Instances Hooks;
  Instances Lists;
  ReportProtocols(&Hooks, &Lists);
  EFI_STATUS Removed = RemoveInstances(&gHookGuid, Hooks);
  EFI_STATUS ListsRemoved = RemoveInstances(&gHeapListGuid, Lists);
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

VOID OptionName(CHAR16 *Name, UINT16 Number) {
  const char Prefix[] = "Driver";
  UINT32 At = 0;
  for (; Prefix[At] != 0; At++) {
    Name[At] = static_cast<CHAR16>(Prefix[At]);
  }
  for (INT32 Shift = 12; Shift >= 0; Shift -= 4) {
    Name[At++] = static_cast<CHAR16>("0123456789ABCDEF"[(Number >> Shift) & 0xF]);
  }
  Name[At] = 0;
}

VOID RegisterDrivers() {
  const CHAR16 Description[] = u"Settings";
  UINT16 Order[kDriverFileCount];
  for (UINT32 Index = 0; Index < kDriverFileCount; Index++) {
    // The signed file is listed last.
    const CHAR16 *Name = kDriverFiles[(Index + 1) % kDriverFileCount];
    const UINT16 Number = static_cast<UINT16>(kFirstOption + Index);
    Order[Index] = Number;
    // Attributes (32 bits), path length (16 bits), description, path; not aligned.
    UINT8 *Path = gOption + 6 + sizeof(Description);
    const UINTN PathSize = FilePath(Path, sizeof(gOption) - 6 - sizeof(Description), Name);
    EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
    if (PathSize != 0) {
      const UINT32 Attributes = kLoadOptionActive;
      memcpy(gOption, &Attributes, 4);
      gOption[4] = static_cast<UINT8>(PathSize);
      gOption[5] = static_cast<UINT8>(PathSize >> 8);
      memcpy(gOption + 6, Description, sizeof(Description));
      CHAR16 Variable[16];
      OptionName(Variable, Number);
      Status = gRT->SetVariable(Variable, &gGlobalGuid, kVarNonVolatile | kVarBootAccess | kVarRuntimeAccess,
                                6 + sizeof(Description) + PathSize, gOption);
    }
    Put("SB OPTION");
    Field("number", Number);
    FieldText("file", Name);
    Field("status", Status);
    EndLine();
  }
  CHAR16 DriverOrder[] = u"DriverOrder";
  Put("SB ORDER");
  Field("status", gRT->SetVariable(DriverOrder, &gGlobalGuid, kVarNonVolatile | kVarBootAccess | kVarRuntimeAccess,
                                   sizeof(Order), Order));
  EndLine();
}

// TRUE when the path's last file node names File (any case, any folder).
CHAR16 Lower(CHAR16 C) { return C >= u'A' && C <= u'Z' ? static_cast<CHAR16>(C - u'A' + u'a') : C; }

BOOLEAN PathNames(const UINT8 *Path, const CHAR16 *File) {
  const UINTN FileLength = WideLength(File);
  for (UINT32 Nodes = 0; Path != nullptr && Nodes < 64 && !IsEndNode(Path); Nodes++) {
    const UINT16 Length = NodeLength(Path);
    if (Length < 4) {
      return FALSE;
    }
    if (Path[0] == kPathMedia && Path[1] == kPathMediaFile) {
      UINTN Chars = (Length - 4) / sizeof(CHAR16);
      CHAR16 Text[128];
      if (Chars > 128) {
        Chars = 128;
      }
      memcpy(Text, Path + 4, Chars * sizeof(CHAR16));
      while (Chars != 0 && Text[Chars - 1] == 0) {
        Chars--;
      }
      BOOLEAN Same = Chars >= FileLength && (Chars == FileLength || Text[Chars - FileLength - 1] == u'\\');
      for (UINTN Index = 0; Same && Index < FileLength; Index++) {
        Same = Lower(Text[Chars - FileLength + Index]) == Lower(File[Index]);
      }
      if (Same) {
        return TRUE;
      }
    }
    Path += Length;
  }
  return FALSE;
}

VOID ReportBootManagerLoads() {
  Instances Hooks;
  Instances Lists;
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
      LoadedImage *Loaded = nullptr;
      if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded))) &&
          PathNames(static_cast<const UINT8 *>(Loaded->FilePath), Name)) {
        Images++;
      }
    }
    Put("SB IMAGE");
    FieldText("file", Name);
    Field("count", Images);
    EndLine();
  }
  if (!EFI_ERROR(Status)) {
    gBS->FreePool(Handles);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SecureBootClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImage = ImageHandle;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  gConOut = SystemTable->ConOut;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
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
    FillRecord();
    Put("SB DISK");
    Field("status", FindDiskPath());
    EndLine();
    if (Checking) {
      Put("SB RECORD");
      Field("status", gRT->SetVariable(gSettingsName, &gSettingsGuid,
                                       kVarNonVolatile | kVarBootAccess | kVarRuntimeAccess, sizeof(gRecord), gRecord));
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
