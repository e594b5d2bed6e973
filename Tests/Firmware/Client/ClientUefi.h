/*
 * The few UEFI protocols the test client needs beyond the kit's: the loaded
 * image (to find the disk it was started from and its command line), the
 * simple file system and the file protocol (to read the driver image).
 * Written from the UEFI 2.x standard; only the members the client calls are
 * typed, the others keep their slot as plain pointers.
 */
#ifndef SETTINGS_CLIENT_UEFI_H_
#define SETTINGS_CLIENT_UEFI_H_

#include "Kit/Uefi.h"

#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { 0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
  { 0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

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
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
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

#endif
