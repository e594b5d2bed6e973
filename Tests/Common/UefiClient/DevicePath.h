// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device paths as a client reads and writes them: node by node, with the
// byte helpers that keep an unaligned node readable, and the boot manager's
// load options built on them. Nothing here trusts a path to be well formed:
// a short node or a path of more than 64 nodes ends the walk.
#ifndef UEFI_CLIENT_DEVICE_PATH_H_
#define UEFI_CLIENT_DEVICE_PATH_H_

#include "UefiClient/Uefi.h"

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node);
BOOLEAN IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
VOID SetNode(UINT8 *At, UINT8 Type, UINT8 SubType, UINTN Length);

// Bytes of a path before its end node; 0 when it looks broken.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Writes the first DiskSize bytes of Disk, a file node "\<Name>" and the end
// node into Out; the bytes written, 0 when Capacity is too small.
UINTN BuildFilePath(UINT8 *Out, UINTN Capacity, const VOID *Disk, UINTN DiskSize, const CHAR16 *Name);

// TRUE when a file node of the path names File, in any case and any folder:
// the node's text is File or ends in "\<File>".
BOOLEAN PathNamesFile(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *File);

// "Driver####" with the number in four upper-case hex digits; Name holds 11
// characters.
VOID DriverOptionName(CHAR16 *Name, UINT32 Number);

// An active load option with Description and the file path of BuildFilePath;
// the bytes written, 0 when Capacity is too small.
UINTN BuildLoadOption(UINT8 *Out, UINTN Capacity, const CHAR16 *Description, const VOID *Disk, UINTN DiskSize,
                      const CHAR16 *Name);

#endif
