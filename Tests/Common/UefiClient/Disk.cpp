// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiClient/Disk.h"

#include "UefiClient/DevicePath.h"

namespace {

// Reaches the client's own image through gImageHandle and, from there, the disk it was started
// from, that disk's device path and files, and the command line. ClientDiskPath and ReadDiskFile
// both ask ClientDisk for the handle, which LoadedImageOf supplies, and then query that handle for
// the protocol they need. Nothing is cached between calls, but ClientInit must have set
// gImageHandle and gBS first.
constexpr UINT64 kMaxFileSize = 0x1000000;

// Measures the file by seeking to its end and reading the position back, then rewinds so that the
// read starts at byte 0. Data and Size are written only on success; every failure after the
// allocation frees the buffer here, so the caller owns memory only with EFI_SUCCESS.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *File, UINT8 **Data, UINTN *Size) {
  UINT64 Length = 0;
  EFI_STATUS Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &Length);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (!EFI_ERROR(Status) && (Length == 0 || Length > kMaxFileSize)) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  VOID *Buffer = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->AllocatePool(EfiLoaderData, static_cast<UINTN>(Length), &Buffer);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Read = static_cast<UINTN>(Length);
  Status = File->Read(File, &Read, Buffer);
  // Read goes in as the buffer size and comes back as the bytes delivered, so a short read can
  // still report success and has to be caught here.
  if (!EFI_ERROR(Status) && Read != Length) {
    Status = EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Buffer);
    return Status;
  }
  *Data = static_cast<UINT8 *>(Buffer);
  *Size = Read;
  return EFI_SUCCESS;
}

}  // namespace

EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->HandleProtocol(Handle, &gLoadedImageGuid, &Interface))
             ? nullptr
             : static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

EFI_HANDLE ClientDisk() {
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(gImageHandle);
  return Self == nullptr ? nullptr : Self->DeviceHandle;
}

EFI_STATUS ClientDiskPath(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  *Path = nullptr;
  *Size = 0;
  EFI_HANDLE Disk = ClientDisk();
  if (Disk == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Disk, &gDevicePathGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
  *Size = DevicePathSize(*Path);
  // A path that measures 0 fails, although *Path already points at it; callers go by the status.
  return *Size == 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS ReadDiskFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  *Data = nullptr;
  *Size = 0;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ClientDisk(), &gFileSystemGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    Status = ReadWholeFile(File, Data, Size);
    File->Close(File);
  }
  // The root is closed whether or not the file opened, and after the file itself.
  Root->Close(Root);
  return Status;
}

BOOLEAN HasArgument(const char *Word) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(gImageHandle);
  if (Self == nullptr || Self->LoadOptions == nullptr) {
    return FALSE;
  }
  const CHAR16 *Text = static_cast<const CHAR16 *>(Self->LoadOptions);
  const UINTN Count = Self->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN Start = 0; Start < Count; Start++) {
    UINTN Index = 0;
    // The bound is tested before Text is read, since the options need not end in a null.
    while (Word[Index] != 0 && Start + Index < Count && Text[Start + Index] == static_cast<CHAR16>(Word[Index])) {
      Index++;
    }
    const BOOLEAN Before = Start == 0 || Text[Start - 1] == u' ';
    // With "a run" and the word "run", Start 2 follows a space and Index stops at 3, so Start +
    // Index equals Count (5) and the word matches. In "a runs" the next character is 's', so it
    // does not.
    const BOOLEAN After = Start + Index == Count || Text[Start + Index] == u' ' || Text[Start + Index] == 0;
    if (Word[Index] == 0 && Before && After) {
      return TRUE;
    }
  }
  return FALSE;
}
