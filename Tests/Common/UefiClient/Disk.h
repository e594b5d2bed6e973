// SPDX-License-Identifier: BSD-2-Clause-Patent
// The client's own image as the firmware loaded it: the disk it came from
// (its handle, its device path, the files in its root folder) and the
// command line the shell gave it.
#ifndef UEFI_CLIENT_DISK_H_
#define UEFI_CLIENT_DISK_H_

#include "UefiClient/Uefi.h"

// The loaded image on a handle; nullptr when the handle has none.
EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Handle);

// The handle of the disk the client was started from; nullptr when unknown.
EFI_HANDLE ClientDisk();

// The device path of that disk and its size without the end node.
EFI_STATUS ClientDiskPath(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);

// Reads a whole file from the root folder of the client's disk into pool
// (boot loader data, which the caller frees). An empty file, or one of more
// than 16 MiB, is EFI_BAD_BUFFER_SIZE.
EFI_STATUS ReadDiskFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size);

// TRUE when Word is one of the space-separated words of the command line.
BOOLEAN HasArgument(const char *Word);

#endif
