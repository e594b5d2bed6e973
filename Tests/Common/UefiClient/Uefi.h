// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The UEFI and PI definitions a boot client needs beyond the kit's, written
 * from the standards: the loaded image (the disk it was started from, its
 * command line), the simple file system and the file protocol, device path
 * nodes and load options, the memory map, the firmware volume's section
 * reader and the first hand-off block type. Only the members a client calls
 * are typed; the others keep their slot as plain pointers.
 *
 * Also the firmware tables every part of a client reaches through, and the
 * GUIDs it passes to the firmware, copied from Simulator/Platform/PlatformValues.h
 * into variables because the services take them by non-const pointer.
 */
#ifndef UEFI_CLIENT_UEFI_H_
#define UEFI_CLIENT_UEFI_H_

#include "Kit/Uefi.h"
#include "Simulator/Platform/PlatformValues.h"

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;  // in bytes
  VOID *LoadOptions;       // the shell passes the command line as UTF-16
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);

// --- Files ---
#define EFI_FILE_MODE_READ 0x0000000000000001ull
#define EFI_FILE_POSITION_END 0xFFFFFFFFFFFFFFFFull

struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                          UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  VOID *Delete;
  EFI_FILE_READ Read;
  VOID *Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetPosition) == 48);
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

// --- Device paths: a run of nodes, each with a 4-byte header, ended by the
// end node (type 0x7F, sub-type 0xFF) ---
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, little-endian, unaligned
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
#define DEVICE_PATH_TYPE_MEDIA 0x04
#define DEVICE_PATH_MEDIA_FILE_PATH 0x04
#define DEVICE_PATH_MEDIA_FIRMWARE_FILE 0x06
#define DEVICE_PATH_MEDIA_FIRMWARE_VOLUME 0x07
#define DEVICE_PATH_TYPE_END 0x7F
#define DEVICE_PATH_END_ENTIRE 0xFF

// --- Boot manager load options (Driver####): UINT32 Attributes, UINT16
// FilePathListLength, the description as a null-terminated UTF-16 string,
// the device path, then optional data; nothing in it is aligned ---
#define LOAD_OPTION_ACTIVE 0x00000001u
#define LOAD_OPTION_DESCRIPTION_OFFSET 6u

// --- Authenticated variables (the Secure Boot keys) ---
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u

// --- Memory map ---
#define EfiConventionalMemory ((EFI_MEMORY_TYPE)7)
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  UINT32 Pad;
  UINT64 PhysicalStart;
  UINT64 VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
#define EFI_PAGE_SIZE 4096u

// --- Firmware volumes: reading one section of a file ---
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(VOID *This, EFI_GUID *NameGuid, UINT8 SectionType,
                                                UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                                UINT32 *AuthenticationStatus);
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  EFI_FV_READ_SECTION ReadSection;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
#define EFI_SECTION_DXE_DEPEX 0x13
#define EFI_SECTION_USER_INTERFACE 0x15

// --- Hand-off blocks: the list starts with the hand-off information block ---
#define EFI_HOB_TYPE_HANDOFF ((UINT16)0x0001)

// ---------------------------------------------------------------------------
// The client's own image and the firmware's tables, set by ClientInit.

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Keeps the image handle and the tables, starts the console and turns the
// watchdog off (a client's checks take longer than its five minutes).
VOID ClientInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern EFI_GUID gLoadedImageGuid;
extern EFI_GUID gLoadedImageDevicePathGuid;
extern EFI_GUID gDevicePathGuid;
extern EFI_GUID gFileSystemGuid;
extern EFI_GUID gFirmwareVolume2Guid;
extern EFI_GUID gGlobalVariableGuid;
extern EFI_GUID gImageSecurityDatabaseGuid;
extern EFI_GUID gHobListGuid;
extern EFI_GUID gPcdGuid;
extern EFI_GUID gDebugPrintGuid;
// The driver's interfaces: its hook and shared list protocols, its variable.
extern EFI_GUID gHookGuid;
extern EFI_GUID gHeapListGuid;
extern EFI_GUID gHeapBufferGuid;
extern EFI_GUID gVariableGuid;
extern CHAR16 gVariableName[];

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B);

#endif
