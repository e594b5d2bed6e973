// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * UEFI and PI definitions the driver and its tools need, written from the
 * UEFI 2.x and PI 1.x standards: status codes, GUIDs, the system table with
 * boot and runtime services, and the two firmware protocols the driver calls
 * (configuration database by number, debug print). Plain C99 that C++ also
 * takes. Members the driver never calls are typed as plain pointers so that
 * the tables keep their standard layout.
 */
#ifndef KIT_UEFI_H_
#define KIT_UEFI_H_

#include "Base.h"

// Declares the memory layouts and call signatures through which C and C++ code reaches the
// firmware, with nothing here that runs. Control starts at the entry point type, whose system
// table argument leads to the console, the boot and runtime services and the configuration table
// array. A GUID match in that array gives the HOB list, while the two protocols are found by GUID
// through the boot services. Firmware fills these structures, so member order and width are a
// binary contract; the assertions beside them turn a displaced member into a build error.
KIT_EXTERN_C_BEGIN

typedef UINTN EFI_STATUS;
// Opaque to the holder: a handle is compared or passed back to a service, never dereferenced.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT32 EFI_MEMORY_TYPE;
typedef UINT32 EFI_ALLOCATE_TYPE;
typedef UINT32 EFI_INTERFACE_TYPE;
typedef UINT32 EFI_LOCATE_SEARCH_TYPE;

// The first three fields are integers in processor byte order and Data4 is plain bytes. A GUID
// starting 0x7739F24C therefore begins in memory with 4C F2 39 77, which matters when comparing it
// with a raw dump.
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
KIT_STATIC_ASSERT(sizeof(EFI_GUID) == 16, EfiGuidSize);

// Declared ahead of the body so that the links inside can already use the short name in C as well
// as C++.
typedef struct LIST_ENTRY LIST_ENTRY;
struct LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
// Two pointers fill 16 bytes only when each takes 8, so a 32-bit target stops here at the latest.
KIT_STATIC_ASSERT(sizeof(LIST_ENTRY) == 16, ListEntrySize);

/* Status codes: errors have the top bit set. */
#define EFI_ERROR_BIT ((EFI_STATUS)1 << 63)
// Sets bit 63 over the small code: EFI_NOT_FOUND, code 14, becomes 0x800000000000000E. Compare a
// status with the named constant, not with the bare number.
#define EFI_ENCODE_ERROR(Code) ((EFI_STATUS)(EFI_ERROR_BIT | (Code)))
// The signed cast turns bit 63 into the sign, so the test is simply "negative". Zero and the
// standard's warnings, which are small positive values, do not count as errors; code that needs
// full success must compare with EFI_SUCCESS.
#define EFI_ERROR(Status) (((INTN)(EFI_STATUS)(Status)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFI_ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER EFI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED EFI_ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE EFI_ENCODE_ERROR(4)
// Also the normal answer to a size query: services such as LocateHandle and GetVariable then store
// the needed byte count in their size argument, and the caller repeats the call with a larger
// buffer.
#define EFI_BUFFER_TOO_SMALL EFI_ENCODE_ERROR(5)
#define EFI_NOT_READY EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR EFI_ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED EFI_ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES EFI_ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED EFI_ENCODE_ERROR(10)
#define EFI_VOLUME_FULL EFI_ENCODE_ERROR(11)
#define EFI_NO_MEDIA EFI_ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED EFI_ENCODE_ERROR(13)
#define EFI_NOT_FOUND EFI_ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED EFI_ENCODE_ERROR(15)
#define EFI_NO_RESPONSE EFI_ENCODE_ERROR(16)
#define EFI_NO_MAPPING EFI_ENCODE_ERROR(17)
#define EFI_TIMEOUT EFI_ENCODE_ERROR(18)
#define EFI_NOT_STARTED EFI_ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED EFI_ENCODE_ERROR(20)
#define EFI_ABORTED EFI_ENCODE_ERROR(21)
// The numbering jumps from 21 to 25 because the standard gives 22 to 24 to network and protocol
// errors. Do not close the gap.
#define EFI_INCOMPATIBLE_VERSION EFI_ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION EFI_ENCODE_ERROR(26)

/* Task priority levels. */
#define TPL_APPLICATION ((EFI_TPL)4)
// A larger number is a higher priority: code at one level can be interrupted only by work queued
// at a higher one.
#define TPL_CALLBACK ((EFI_TPL)8)
// The highest level at which many boot services, pool allocation among them, may still be called.
#define TPL_NOTIFY ((EFI_TPL)16)
// No level is above this one, so raising to it is valid from anywhere; the old level that RaiseTPL
// returns is then the caller's own.
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

/* Memory types used for pool. */
#define EfiLoaderData ((EFI_MEMORY_TYPE)2)
#define EfiBootServicesCode ((EFI_MEMORY_TYPE)3)
// Memory of the boot-services types is free for the operating system to reuse after
// ExitBootServices, so nothing needed later may live there.
#define EfiBootServicesData ((EFI_MEMORY_TYPE)4)
#define EfiRuntimeServicesCode ((EFI_MEMORY_TYPE)5)
// Stays reserved after ExitBootServices, at the cost of memory the operating system cannot
// reclaim.
#define EfiRuntimeServicesData ((EFI_MEMORY_TYPE)6)

#define EFI_NATIVE_INTERFACE ((EFI_INTERFACE_TYPE)0)

// The search type decides which other arguments count: AllHandles ignores both the GUID and the
// search key, ByRegisterNotify uses the key, and ByProtocol uses the GUID.
#define AllHandles ((EFI_LOCATE_SEARCH_TYPE)0)
#define ByRegisterNotify ((EFI_LOCATE_SEARCH_TYPE)1)
#define ByProtocol ((EFI_LOCATE_SEARCH_TYPE)2)

/* Variable attributes. */
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
// The standard accepts this bit only together with EFI_VARIABLE_BOOTSERVICE_ACCESS. A stored
// variable visible to the operating system thus carries all three bits, value 7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u

// HeaderSize covers the whole table and not just these 24 bytes. CRC32 is computed over that many
// bytes with the CRC32 field itself taken as zero.
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
KIT_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, EfiTableHeaderSize);

/* Count function-pointer slots, 8 bytes each, in bytes. */
#define KIT_SLOTS(Count) ((UINTN)(Count)*8)

/* Slot n of a service table lies after its 24-byte header. */
#define KIT_ASSERT_SLOT(Table, Member, Slot) \
  KIT_STATIC_ASSERT(offsetof(Table, Member) == 24 + KIT_SLOTS(Slot), Table##_##Member)

// The text reads correctly in memory, not in the number: the lowest byte, 0x49, is stored first
// and is the letter I.
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull     /* "IBI SYST" */
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ull    /* "BOOTSERV" */
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ull /* "RUNTSERV" */

// The method types below take a pointer to the protocol, so its name has to exist before its body
// does.
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
// String ends with a zero CHAR16. It is not const in the standard signature, so a constant string
// needs a cast in C++.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  // Points to data rather than a function, but takes one 8-byte slot like the rest.
  VOID *Mode;
};
KIT_STATIC_ASSERT(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == KIT_SLOTS(10), EfiSimpleTextOutputSize);
KIT_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Reset) == 0, EfiTextReset);
KIT_STATIC_ASSERT(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, EfiTextOutputString);

/* Boot services used by the driver, its tools and the firmware test client. */
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
// OldTpl must be the value the matching RaiseTPL returned, and nested pairs must be undone in
// reverse order.
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
// A handle variable holding NULL asks for a new handle, which is written back through it. The
// firmware keeps the Interface pointer and does not copy the structure, so that memory must
// outlive the installation.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                             VOID *NewInterface);
// Interface must be the same pointer that was installed; the firmware matches on it together with
// the GUID.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
// BufferSize counts bytes both ways, not handles: 24 on return means three handles.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
// An entry with the same GUID is replaced, and a NULL Table removes it. The table itself is not
// copied, so it must stay allocated.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, VOID *DevicePath,
                                           VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
// Timeout is in seconds, unlike the microseconds of Stall, and zero switches the timer off.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
// Here NoHandles is a count of handles and the firmware allocates the array from pool; the caller
// has to release it with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
// With a NULL Registration the first instance found is returned, with no say in which one if
// several exist.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// Source lacks const in the standard signature, so copying from constant data needs a cast.
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of memset; swapped arguments can still compile because both
// are integers.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);

// A member's position is its meaning: a call through AllocatePool loads the pointer at 24 + 5 * 8
// = 64. Giving an untyped member its real function type is harmless, while adding, removing or
// reordering one redirects the calls after it.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Unused but counted: without it LocateHandle would move from slot 19 to 18 and calls would
  // reach the wrong service.
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  VOID *LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  VOID *CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  VOID *CreateEventEx;
} EFI_BOOT_SERVICES;
// 24 + 44 * 8 = 376 bytes. The size catches a lost or extra member, and the slot checks below
// catch typed members that swapped places.
KIT_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 24 + KIT_SLOTS(44), EfiBootServicesSize);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, RaiseTPL, 0);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, RestoreTPL, 1);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, AllocatePool, 5);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, FreePool, 6);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, InstallProtocolInterface, 13);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, ReinstallProtocolInterface, 14);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, UninstallProtocolInterface, 15);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, HandleProtocol, 16);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, LocateHandle, 19);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, InstallConfigurationTable, 21);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, LoadImage, 22);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, StartImage, 23);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, Exit, 24);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, UnloadImage, 25);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, Stall, 28);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, SetWatchdogTimer, 29);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, OpenProtocol, 32);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, LocateHandleBuffer, 36);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, LocateProtocol, 37);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, CopyMem, 41);
KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, SetMem, 42);

typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
// A DataSize of zero deletes the variable under the standard's ordinary write rules, so an
// accidental empty write is not harmless.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);
// An enumeration starts with an empty name, then passes back each returned name and GUID unchanged
// to get the next. VariableNameSize is in bytes, not characters.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
// Returns no status, since a successful reset does not come back to the caller.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

#define EfiResetCold 0u
#define EfiResetWarm 1u
#define EfiResetShutdown 2u

typedef struct {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
KIT_STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 24 + KIT_SLOTS(14), EfiRuntimeServicesSize);
KIT_ASSERT_SLOT(EFI_RUNTIME_SERVICES, GetVariable, 6);
KIT_ASSERT_SLOT(EFI_RUNTIME_SERVICES, GetNextVariableName, 7);
KIT_ASSERT_SLOT(EFI_RUNTIME_SERVICES, SetVariable, 8);
KIT_ASSERT_SLOT(EFI_RUNTIME_SERVICES, ResetSystem, 10);

// Entries lie back to back at a 24-byte stride, and the GUID tells what VendorTable points to.
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
KIT_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, EfiConfigurationTableSize);
KIT_STATIC_ASSERT(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16, EfiConfigurationTableVendorTable);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes followed by four of padding: the field sits at offset 32 and the next handle,
  // needing 8-byte alignment, at 40. That is why whole slots still describe this table.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // The length of the array below, which has no end marker; a search must stop at this count.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
KIT_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 120, EfiSystemTableSize);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, FirmwareVendor, 0);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, FirmwareRevision, 1);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, ConsoleInHandle, 2);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, ConIn, 3);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, ConsoleOutHandle, 4);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, ConOut, 5);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, StandardErrorHandle, 6);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, StdErr, 7);
// 88 is 24 + 8 * 8, slot 8; the 112 checked below for ConfigurationTable is slot 11.
KIT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, EfiSystemTableRuntime);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, BootServices, 9);
KIT_ASSERT_SLOT(EFI_SYSTEM_TABLE, NumberOfTableEntries, 10);
KIT_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, EfiSystemTableConfig);

/* PI hand-off block list, found in the configuration table. */
#define EFI_HOB_LIST_GUID                                                          \
  {                                                                                \
    0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }

#define EFI_HOB_TYPE_GUID_EXTENSION ((UINT16)0x0004)
// Ends the walk. The list carries no count, so a reader has to test for this type before stepping
// on.
#define EFI_HOB_TYPE_END_OF_HOB_LIST ((UINT16)0xFFFF)

// HobLength includes this header, so the next block starts at the current address plus HobLength.
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
KIT_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, EfiHobGenericHeaderSize);

// The payload follows directly at offset 24 and its size is HobLength minus 24: a length of 40
// leaves 16 bytes. Check Name before reading it.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;
KIT_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, EfiHobGuidTypeSize);
KIT_STATIC_ASSERT(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, EfiHobGuidTypeName);

/*
 * Configuration database, addressed by token number. Only the by-number
 * slots the driver calls are typed; the others keep their place. A NULL
 * token space GUID names the default space, where the by-number operations
 * live.
 */
#define PCD_PROTOCOL_GUID                                                          \
  {                                                                                \
    0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } \
  }

// The getters return the bare value and have no way to report a failure, whereas the setters below
// return a status.
typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);
/* The next token number after *TokenNumber in the space (0: the first). */
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);

// Array members stand for runs of untouched slots: Slot5[2] covers 5 and 6, Slot8[7] covers 8 to
// 14, and Slot19[10] covers 19 to 28. To type a slot inside a run, split the array around it so
// that the total stays 31.
typedef struct {
  VOID *Slot0;
  PCD_GET8 Get8; /* slot 1 */
  VOID *Slot2;
  PCD_GET32 Get32; /* slot 3 */
  PCD_GET64 Get64; /* slot 4 */
  VOID *Slot5[2];
  PCD_GET_SIZE GetSize; /* slot 7 */
  VOID *Slot8[7];
  PCD_SET8 Set8; /* slot 15 */
  VOID *Slot16;
  PCD_SET32 Set32; /* slot 17 */
  PCD_SET64 Set64; /* slot 18 */
  VOID *Slot19[10];
  PCD_GET_NEXT_TOKEN GetNextToken; /* slot 29 */
  VOID *Slot30;
} PCD_PROTOCOL;
KIT_STATIC_ASSERT(sizeof(PCD_PROTOCOL) == KIT_SLOTS(31), PcdProtocolSize);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, Get8) == KIT_SLOTS(1), PcdGet8Slot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, Get32) == KIT_SLOTS(3), PcdGet32Slot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, Get64) == KIT_SLOTS(4), PcdGet64Slot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, GetSize) == KIT_SLOTS(7), PcdGetSizeSlot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, Set8) == KIT_SLOTS(15), PcdSet8Slot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, Set32) == KIT_SLOTS(17), PcdSet32Slot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, Set64) == KIT_SLOTS(18), PcdSet64Slot);
KIT_STATIC_ASSERT(offsetof(PCD_PROTOCOL, GetNextToken) == KIT_SLOTS(29), PcdGetNextTokenSlot);

/*
 * Firmware debug print. The argument list is a run of 8-byte slots, one per
 * conversion in the format, as the Microsoft x64 convention lays out
 * variable arguments.
 */
#define DEBUG_PRINT_PROTOCOL_GUID                                                  \
  {                                                                                \
    0x36232936, 0x0E76, 0x31C8, { 0xA1, 0x3A, 0x3A, 0xF2, 0xFC, 0x1C, 0x39, 0x32 } \
  }

// Not the compiler's own va_list but a plain pointer to 64-bit values, so a caller can build the
// list as an array, widening each narrower argument to a full slot.
typedef CONST UINT64 *VA_LIST;
// Nothing passes the number of slots. A format with three conversions reads 24 bytes from Marker,
// so a shorter array would be read past its end.
typedef VOID(EFIAPI *DEBUG_PRINT_FUNCTION)(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST Marker);

typedef struct {
  DEBUG_PRINT_FUNCTION DebugPrint;
} DEBUG_PRINT_PROTOCOL;
KIT_STATIC_ASSERT(sizeof(DEBUG_PRINT_PROTOCOL) == 8, DebugPrintProtocolSize);
KIT_STATIC_ASSERT(offsetof(DEBUG_PRINT_PROTOCOL, DebugPrint) == 0, DebugPrintSlot);

// The firmware calls this once the image is started, and the status it returns becomes the result
// of StartImage. For a driver, an error also makes the firmware unload the image.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

KIT_EXTERN_C_END

#endif
