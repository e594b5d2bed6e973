// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's own numbers, written out once from the UEFI and PI
// standards and from the driver's documents, for the simulator (a stand-in
// for the platform), the tests and the boot clients. Nothing here is taken
// from the driver's headers: when a constant in Kit/ or Include/ is wrong,
// the simulated platform disagrees with the driver and the tests say so.
// Only the struct types of the firmware tables come from Kit/, and the
// simulator checks each slot it fills against the slot numbers below. The C forms of the standard
// headers, because the boot clients are built freestanding.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include "Kit/Uefi.h"
}

namespace platform {

// --- GUIDs the platform hands the driver, from the PI and UEFI standards ---
inline constexpr EFI_GUID kHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
inline constexpr EFI_GUID kDebugPrintProtocolGuid = {
    0x36232936, 0x0E76, 0x31C8, {0xA1, 0x3A, 0x3A, 0xF2, 0xFC, 0x1C, 0x39, 0x32}};

// --- GUIDs a UEFI application meets, from the UEFI and PI standards ---
inline constexpr EFI_GUID kLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kLoadedImageDevicePathProtocolGuid = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
inline constexpr EFI_GUID kDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID kFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
inline constexpr EFI_GUID kGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

// --- GUIDs of the driver's own interfaces, from its documents ---
inline constexpr EFI_GUID kSettingsVariableGuid = {
    0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};
inline constexpr EFI_GUID kSettingsHookProtocolGuid = {
    0x0ECAD4A0, 0x75E9, 0x46D7, {0xA3, 0xA6, 0x81, 0xFE, 0x17, 0x3F, 0x2E, 0xCA}};
inline constexpr EFI_GUID kHeapListProtocolGuid = {
    0xAF62673D, 0xDEDA, 0x43AE, {0x8F, 0x03, 0x9C, 0x2D, 0x89, 0xFD, 0x78, 0xDA}};
inline constexpr EFI_GUID kHeapBufferHobGuid = {
    0xD97D161A, 0x16CD, 0x4ADA, {0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C}};
// The driver's firmware file, as the hand-over folder names it.
inline constexpr EFI_GUID kDriverFileGuid = {
    0xCE2A2004, 0xA977, 0x4C27, {0xAF, 0xB4, 0x62, 0x95, 0x50, 0xA9, 0x55, 0x59}};
inline constexpr CHAR16 kSettingsVariableName[] = u"UlxSetupRqw";

// --- Status codes: errors carry the top bit ---
inline constexpr uint64_t kErrorBit = uint64_t{1} << 63;
inline constexpr uint64_t kSuccess = 0;
inline constexpr uint64_t kInvalidParameter = kErrorBit | 2;
inline constexpr uint64_t kUnsupported = kErrorBit | 3;
inline constexpr uint64_t kBufferTooSmall = kErrorBit | 5;
inline constexpr uint64_t kDeviceError = kErrorBit | 7;
inline constexpr uint64_t kWriteProtected = kErrorBit | 8;
inline constexpr uint64_t kOutOfResources = kErrorBit | 9;
inline constexpr uint64_t kNotFound = kErrorBit | 14;
inline constexpr uint64_t kAccessDenied = kErrorBit | 15;
inline constexpr uint64_t kSecurityViolation = kErrorBit | 26;
inline constexpr bool IsError(uint64_t Status) { return (Status & kErrorBit) != 0; }

// --- Task priority levels ---
inline constexpr uint64_t kTplApplication = 4;
inline constexpr uint64_t kTplCallback = 8;
inline constexpr uint64_t kTplNotify = 16;
inline constexpr uint64_t kTplHighLevel = 31;

// --- Interface and memory types ---
inline constexpr uint32_t kNativeInterface = 0;
inline constexpr uint32_t kBootServicesData = 4;
inline constexpr uint32_t kRuntimeServicesData = 6;
inline constexpr uint32_t kConventionalMemory = 7;
inline constexpr uint32_t kMaxMemoryType = 14;
inline constexpr uint32_t kOemMemoryTypeBase = 0x70000000u;
inline constexpr uint32_t kSearchAllHandles = 0;
inline constexpr uint32_t kSearchByRegisterNotify = 1;
inline constexpr uint32_t kSearchByProtocol = 2;

// --- HOB list ---
inline constexpr uint16_t kHobTypeGuidExtension = 0x0004;
inline constexpr uint16_t kHobTypeEndOfList = 0xFFFF;
inline constexpr size_t kHobGenericHeaderSize = 8;
inline constexpr size_t kHobGuidHeaderSize = 24;  // generic header and the name

// --- Table headers ---
inline constexpr uint64_t kSystemTableSignature = 0x5453595320494249ull;      // "IBI SYST"
inline constexpr uint64_t kBootServicesSignature = 0x56524553544f4f42ull;     // "BOOTSERV"
inline constexpr uint64_t kRuntimeServicesSignature = 0x56524553544e5552ull;  // "RUNTSERV"
inline constexpr size_t kTableHeaderSize = 24;
constexpr size_t SlotOffset(size_t Slot) { return kTableHeaderSize + Slot * sizeof(void *); }

// --- System table member offsets ---
inline constexpr size_t kSystemTableRuntimeServices = 88;
inline constexpr size_t kSystemTableBootServices = 96;
inline constexpr size_t kSystemTableEntries = 104;
inline constexpr size_t kSystemTableConfiguration = 112;

// --- Service slots, counted from the first member behind the header ---
inline constexpr size_t kBootServiceSlots = 44;
inline constexpr size_t kRaiseTplSlot = 0;
inline constexpr size_t kRestoreTplSlot = 1;
inline constexpr size_t kAllocatePoolSlot = 5;
inline constexpr size_t kFreePoolSlot = 6;
inline constexpr size_t kCreateEventSlot = 7;
inline constexpr size_t kSignalEventSlot = 10;
inline constexpr size_t kCloseEventSlot = 11;
inline constexpr size_t kInstallProtocolInterfaceSlot = 13;
inline constexpr size_t kReinstallProtocolInterfaceSlot = 14;
inline constexpr size_t kUninstallProtocolInterfaceSlot = 15;
inline constexpr size_t kHandleProtocolSlot = 16;
inline constexpr size_t kRegisterProtocolNotifySlot = 18;
inline constexpr size_t kLocateHandleSlot = 19;
inline constexpr size_t kInstallConfigurationTableSlot = 21;
inline constexpr size_t kStallSlot = 28;
inline constexpr size_t kOpenProtocolSlot = 32;
inline constexpr size_t kLocateHandleBufferSlot = 36;
inline constexpr size_t kLocateProtocolSlot = 37;
inline constexpr size_t kCopyMemSlot = 41;
inline constexpr size_t kSetMemSlot = 42;
inline constexpr size_t kRuntimeServiceSlots = 14;
inline constexpr size_t kGetVariableSlot = 6;
inline constexpr size_t kSetVariableSlot = 8;

// --- Events and protocol notification ---
inline constexpr uint32_t kEventNotifySignal = 0x00000200;
typedef VOID(EFIAPI *EventNotify)(EFI_EVENT Event, VOID *Context);
typedef EFI_STATUS(EFIAPI *CreateEventService)(UINT32 Type, EFI_TPL NotifyTpl, EventNotify Notify, VOID *Context,
                                               EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *CloseEventService)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *SignalEventService)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *RegisterProtocolNotifyService)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
// The boot service in a slot, typed as the standard gives it.
template <typename Service>
Service BootService(EFI_BOOT_SERVICES *Services, size_t Slot) {
  void *Entry;
  __builtin_memcpy(&Entry, reinterpret_cast<uint8_t *>(Services) + SlotOffset(Slot), sizeof(Entry));
  return reinterpret_cast<Service>(Entry);
}

// --- Configuration database protocol: by-number slots, from 0 ---
inline constexpr size_t kPcdGet8Slot = 1;
inline constexpr size_t kPcdGet32Slot = 3;
inline constexpr size_t kPcdGet64Slot = 4;
inline constexpr size_t kPcdSet8Slot = 15;
inline constexpr size_t kPcdSet32Slot = 17;
inline constexpr size_t kPcdSet64Slot = 18;
inline constexpr size_t kPcdGetSizeSlot = 7;
inline constexpr size_t kPcdGetNextTokenSlot = 29;
inline constexpr size_t kPcdSlots = 31;  // up to GetNextTokenSpace

// --- The four configuration tokens of the family hook: number and size in
// bytes, as the driver's documents give them ---
struct PcdToken {
  uint64_t Number;
  uint64_t Size;
};
inline constexpr PcdToken kFamilyTokens[] = {{485, 4}, {498, 8}, {591, 8}, {559, 1}};

// --- The shared buffer list, from the driver's documents ---
inline constexpr uint32_t kHeapSignature = 0x50414548;  // "HEAP"
inline constexpr size_t kHeapBufferHeaderSize = 16;
inline constexpr size_t kHeapNodeHandleOffset = 20;
inline constexpr size_t kHeapNodeSizeOffset = 24;
inline constexpr size_t kHeapNodeDataOffset = 32;
inline constexpr size_t kHeapListHeadOffset = 8;    // in the protocol's interface
inline constexpr uint8_t kHeapPoolKindRuntime = 8;  // copied to runtime-services pool
inline constexpr uint8_t kHeapStateListed = 1;
inline constexpr uint64_t kHeapListRevision = 1;
// What a lookup by handle returns.
inline constexpr uint32_t kLocateBufferFound = 0;
inline constexpr uint32_t kLocateBufferNotFound = 2;

// --- The settings record, from the driver's documents ---
inline constexpr uint32_t kSettingsRecordSize = 1663;
inline constexpr uint32_t kSettingsOptionsOffset = 33;  // option 0's field
inline constexpr uint32_t kSettingsUsedLength = 639;    // behind the last option's field
inline constexpr uint32_t kSettingsOptionCount = 486;

// --- The hook calls and the option table, from the driver's documents ---
inline constexpr uint64_t kHookIdFamilyTokens = 0xD0000002;
inline constexpr uint64_t kHookIdOptionTable = 0xFFFFFFFE;
// CPUID 0x80000001 EAX of the two supported processors, stepping and base
// model clear, and the bits that are compared.
inline constexpr uint32_t kSupportedSignatures[] = {0x00830F00, 0x00870F00};
inline constexpr uint32_t kSignatureMask = 0x0FFF0F00;
inline constexpr char kOptionTableSignature[] = "$INV";
inline constexpr uint32_t kOptionTableCapacity = 2107;
inline constexpr uint32_t kOptionTableWrittenSize = 2098;
inline constexpr uint32_t kOptionTableHeaderSize = 32;
// An entry: the option id (16 bits), a type byte whose low two bits give the
// value's width (1 << code bytes), the value; id 0xFFFF ends the table.
inline constexpr uint32_t kOptionEntryTypeOffset = 2;
inline constexpr uint32_t kOptionEntryValueOffset = 3;
inline constexpr uint32_t kOptionTypeWidthMask = 0x03;
inline constexpr uint32_t kOptionTableEnd = 0xFFFF;

}  // namespace platform
