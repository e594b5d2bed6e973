// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Firmware test client: an EFI application started from the shell that loads
 * the settings driver image from its own disk, once per stored-variable
 * scenario and then for the checks of the other files (debug registers,
 * shared buffer list, family hook, many loads), and reports what the driver
 * did as "SC ..." lines, which the runner checks or renders for people.
 *
 * Consumes: loaded image, simple file system, device path, the settings hook
 * protocol and the shared buffer list protocol, the configuration database
 * protocol (replaced for a while), variable, memory map and reset services.
 * Produces, while it runs: its own debug-print protocol, which records every
 * message the driver prints.
 *
 * Arguments (any order): "restart" registers the driver with the boot
 * manager at the end and restarts the machine instead of shutting it down;
 * "bootcheck" runs only the check of the boot after such a restart;
 * "osprep" only registers the driver, stores the record of "restart" (or
 * deletes the variable, with "novariable") and returns to the shell, for a
 * boot of Linux that changes the record before the "bootcheck" boot.
 * Every run ends with "SETTINGS-CLIENT DONE".
 */
#include "Client.h"
#include "Kit/Cpu.h"

namespace {

CHAR16 gDriverFileName[] = u"SettingsDxe.efi";

// Reads the driver image from the disk the client was started from.
EFI_STATUS ReadDriverImage() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, &gFileSystemGuid, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, gDriverFileName, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    UINT64 Size = 0;
    Status = File->SetPosition(File, EFI_FILE_POSITION_END);
    if (!EFI_ERROR(Status)) {
      Status = File->GetPosition(File, &Size);
    }
    if (!EFI_ERROR(Status)) {
      Status = File->SetPosition(File, 0);
    }
    if (!EFI_ERROR(Status) && (Size == 0 || Size > 0x1000000)) {
      Status = EFI_BAD_BUFFER_SIZE;
    }
    VOID *Buffer = nullptr;
    if (!EFI_ERROR(Status)) {
      Status = gBS->AllocatePool(EfiLoaderData, static_cast<UINTN>(Size), &Buffer);
    }
    if (!EFI_ERROR(Status)) {
      UINTN Read = static_cast<UINTN>(Size);
      Status = File->Read(File, &Read, Buffer);
      if (!EFI_ERROR(Status) && Read != Size) {
        Status = EFI_LOAD_ERROR;
      }
      if (EFI_ERROR(Status)) {
        gBS->FreePool(Buffer);
      } else {
        gDriverImage = static_cast<UINT8 *>(Buffer);
        gDriverSize = Read;
      }
    }
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}

// TRUE when the shell's command line holds Word.
BOOLEAN HasArgument(const char *Word) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded))) ||
      Loaded->LoadOptions == nullptr) {
    return FALSE;
  }
  const CHAR16 *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  UINT32 Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  const UINT32 WordLength = static_cast<UINT32>(AsciiLength(Word));
  for (UINT32 Start = 0; Start + WordLength <= Count; Start++) {
    UINT32 Matched = 0;
    while (Matched < WordLength && Options[Start + Matched] == static_cast<CHAR16>(Word[Matched])) {
      Matched++;
    }
    if (Matched == WordLength) {
      return TRUE;
    }
  }
  return FALSE;
}

// The stored variable as the client found it, put back at the end.
constexpr UINT32 kMaxVariableSize = 4096;
UINT8 gSavedVariable[kMaxVariableSize];
UINTN gSavedSize;
UINT32 gSavedAttributes;
BOOLEAN gSavedPresent;

VOID SaveVariable() {
  gSavedSize = sizeof(gSavedVariable);
  gSavedPresent =
      gRT->GetVariable(gVariableName, &gVariableGuid, &gSavedAttributes, &gSavedSize, gSavedVariable) == EFI_SUCCESS
          ? TRUE
          : FALSE;
  if (!gSavedPresent) {
    gSavedSize = 0;
  }
}

EFI_STATUS RestoreVariable() {
  if (!gSavedPresent) {
    EFI_STATUS Status = gRT->SetVariable(gVariableName, &gVariableGuid, 0, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return gRT->SetVariable(gVariableName, &gVariableGuid, gSavedAttributes, gSavedSize, gSavedVariable);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  ConsoleInit(SystemTable);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  const BOOLEAN Restart = HasArgument("restart");
  const BOOLEAN BootCheck = HasArgument("bootcheck");

  UINT32 Eax = 0;
  Cpuid(0x80000001u, &Eax, nullptr, nullptr, nullptr);
  const UINT32 Signature = Eax & PROCESSOR_SIGNATURE_MASK;
  gSupported = (Signature == PROCESSOR_SIGNATURE_A || Signature == PROCESSOR_SIGNATURE_B) ? TRUE : FALSE;
  EndLine();
  Put("SETTINGS-CLIENT START");
  if (BootCheck) {
    Put(" phase=bootcheck");
  }
  EndLine();

  if (BootCheck) {
    // What the boot manager loaded before the shell is all there is to see.
    FindInstances(&gHookGuid, &gHooksAtStart);
    FindInstances(&gHeapListGuid, &gHeapListsAtStart);
    RunBootManagerCheck();
    Line("SETTINGS-CLIENT DONE");
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }

  if (HasArgument("osprep")) {
    // The OS round trip: the driver is registered for the next boot and the
    // shell goes on to start Linux, which changes the stored record.
    PrepareBootManagerRestart();
    if (HasArgument("novariable")) {
      StoreSettingsVariable(nullptr, 0);
    }
    Line("SETTINGS-CLIENT DONE");
    return EFI_SUCCESS;
  }

  EFI_STATUS ImageStatus = ReadDriverImage();
  SaveVariable();
  FindInstances(&gHookGuid, &gHooksAtStart);
  FindInstances(&gHeapListGuid, &gHeapListsAtStart);
  UINT32 FirmwareDebugPrint = 0;
  EFI_STATUS RecorderStatus = InstallRecorder(&FirmwareDebugPrint);

  Tag("CPUID");
  Put(" eax=");
  PutHex(Eax, 8);
  EndLine();
  Tag("IMAGE");
  Field("status", ImageStatus);
  FieldDec("size", gDriverSize);
  EndLine();
  Tag("DBGPROTO");
  FieldDec("firmware", FirmwareDebugPrint);
  Field("status", RecorderStatus);
  EndLine();
  Tag("PRESENT");
  FieldDec("hook", gHooksAtStart.Count);
  FieldDec("heaplist", gHeapListsAtStart.Count);
  FieldDec("variable", gSavedPresent);
  FieldDec("variable-size", gSavedSize);
  EndLine();

  if (!EFI_ERROR(ImageStatus) && !EFI_ERROR(RecorderStatus)) {
    RunScenarios();
    RunDebugRegisterTest();
    RunSharedListTest();
    RunFamilyTokenTest();
    RunSoakTest();
  }

  EFI_STATUS VariableRestore = RestoreVariable();
  EFI_STATUS RecorderRemove = RemoveRecorder();
  Tag("RESTORE");
  Field("variable", VariableRestore);
  Field("debugprint", RecorderRemove);
  EndLine();
  if (Restart) {
    PrepareBootManagerRestart();
  }
  Line("SETTINGS-CLIENT DONE");
  // A warm restart keeps the variable store: the boot manager reads the
  // driver option from it on the next boot.
  gRT->ResetSystem(Restart ? EfiResetWarm : EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
