// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The few UEFI and PI definitions the test client needs beyond the kit's: the
 * loaded image (to find the disk it was started from and its command line),
 * the simple file system and the file protocol (to read the driver image),
 * device paths and load options (to register the driver with the boot
 * manager), the memory map (to watch free memory) and the hand-off block
 * types the client builds. Written from the UEFI 2.x and PI 1.x standards;
 * only the members the client calls are typed, the others keep their slot as
 * plain pointers.
 */
#ifndef SETTINGS_CLIENT_UEFI_H_
#define SETTINGS_CLIENT_UEFI_H_

#include "Kit/Uefi.h"

#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                       \
  {                                                                                \
    0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize; /* in bytes */
  VOID *LoadOptions;      /* the shell passes the command line as UTF-16 */
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
KIT_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, LoadedImageDeviceHandle);
KIT_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, LoadedImageLoadOptionsSize);
KIT_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56, LoadedImageLoadOptions);

#define EFI_FILE_MODE_READ 0x0000000000000001ull
#define EFI_FILE_POSITION_END 0xFFFFFFFFFFFFFFFFull

typedef struct EFI_FILE_PROTOCOL EFI_FILE_PROTOCOL;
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
KIT_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, Read) == 32, FileProtocolRead);
KIT_STATIC_ASSERT(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56, FileProtocolSetPosition);

typedef struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};

/* Device paths: a run of nodes, each with a 4-byte header, ended by the end
 * node (type 0x7F, sub-type 0xFF). */
#define EFI_DEVICE_PATH_PROTOCOL_GUID                                              \
  {                                                                                \
    0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
KIT_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, DevicePathHeaderSize);
#define DEVICE_PATH_TYPE_MEDIA 0x04
#define DEVICE_PATH_MEDIA_FILE_PATH 0x04
#define DEVICE_PATH_MEDIA_FIRMWARE_FILE 0x06
#define DEVICE_PATH_TYPE_END 0x7F
#define DEVICE_PATH_END_ENTIRE 0xFF

/* Boot manager variables (Driver####, DriverOrder) and their load option. */
#define EFI_GLOBAL_VARIABLE_GUID                                                   \
  {                                                                                \
    0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } \
  }
#define LOAD_OPTION_ACTIVE 0x00000001u
/* EFI_LOAD_OPTION: UINT32 Attributes, UINT16 FilePathListLength, the
 * description as a null-terminated UTF-16 string, the device path, then
 * optional data; nothing in it is aligned. */
#define LOAD_OPTION_DESCRIPTION_OFFSET 6u

/* Memory map, read to count free memory. */
#define EfiConventionalMemory ((EFI_MEMORY_TYPE)7)
typedef struct {
  UINT32 Type;
  UINT32 Pad;
  UINT64 PhysicalStart;
  UINT64 VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
KIT_STATIC_ASSERT(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, MemoryDescriptorSize);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
#define EFI_PAGE_SIZE 4096u

/* Hand-off blocks: the list starts with the hand-off information block. */
#define EFI_HOB_TYPE_HANDOFF ((UINT16)0x0001)

#endif
