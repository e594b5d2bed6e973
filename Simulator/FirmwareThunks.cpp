// SPDX-License-Identifier: BSD-2-Clause-Patent
// The service tables: every entry of the boot and runtime service tables,
// the PCD protocol and the debug-print protocol is an EFIAPI function that
// forwards to the current Firmware object. The slots are checked here
// against the standards' numbers and filled by the service groups' files
// (TPL and events, pool, protocols, variables, PCD, debug print); a slot no
// group fills ends the run when the driver calls it.
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

namespace {

// Every platform value comes from the test side's own list, never from the
// driver's headers; the firmware tables' struct types do come from Kit/, so
// each slot this firmware fills is checked against the standard's number.
using namespace platform;

// Fills a simulated firmware's boot and runtime service tables in two passes. A stub that ends the
// run and names the service goes into each function slot first, then the service groups' binders
// write their own thunks over the slots they provide. The compile-time checks ahead of that tie
// struct layouts, slot numbers and name lists together, because a stub finds its name by slot
// index and the stubs are copied in as one block. BindServiceThunks is the way in from the rest of
// the simulator.
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == kSystemTableRuntimeServices);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == kSystemTableBootServices);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == kSystemTableEntries);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == kSystemTableConfiguration);
static_assert(sizeof(EFI_TABLE_HEADER) == kTableHeaderSize);
// Slot numbers count function pointers after the table header, so with 8-byte pointers and a
// 24-byte header RaiseTPL, slot 0, sits at byte 24 and FreePool, slot 6, at byte 72. A checked
// member that moves in the struct stops the build here instead of sending the driver to a
// different service at run time.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == SlotOffset(kRaiseTplSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == SlotOffset(kRestoreTplSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == SlotOffset(kAllocatePoolSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == SlotOffset(kFreePoolSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == SlotOffset(kInstallProtocolInterfaceSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == SlotOffset(kReinstallProtocolInterfaceSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == SlotOffset(kUninstallProtocolInterfaceSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == SlotOffset(kHandleProtocolSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == SlotOffset(kRegisterProtocolNotifySlot));
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == SlotOffset(kLocateHandleSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == SlotOffset(kInstallConfigurationTableSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == SlotOffset(kStallSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == SlotOffset(kOpenProtocolSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == SlotOffset(kLocateHandleBufferSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == SlotOffset(kLocateProtocolSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == SlotOffset(kCopyMemSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, SetMem) == SlotOffset(kSetMemSlot));
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == SlotOffset(kGetVariableSlot));
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == SlotOffset(kSetVariableSlot));
// The PCD protocol has no table header, so a slot's offset is just its number times the pointer
// size.
static_assert(offsetof(PCD_PROTOCOL, Get8) == kPcdGet8Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Get32) == kPcdGet32Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Get64) == kPcdGet64Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Set8) == kPcdSet8Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Set32) == kPcdSet32Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Set64) == kPcdSet64Slot * sizeof(void *));

// Indexed by slot number, so the order must match the table. The Reserved entry holds slot 17;
// without it RegisterProtocolNotify, slot 18, and the names after it would be reported one slot
// off.
constexpr const char *kBootServiceNames[] = {"RaiseTPL",
                                             "RestoreTPL",
                                             "AllocatePages",
                                             "FreePages",
                                             "GetMemoryMap",
                                             "AllocatePool",
                                             "FreePool",
                                             "CreateEvent",
                                             "SetTimer",
                                             "WaitForEvent",
                                             "SignalEvent",
                                             "CloseEvent",
                                             "CheckEvent",
                                             "InstallProtocolInterface",
                                             "ReinstallProtocolInterface",
                                             "UninstallProtocolInterface",
                                             "HandleProtocol",
                                             "Reserved",
                                             "RegisterProtocolNotify",
                                             "LocateHandle",
                                             "LocateDevicePath",
                                             "InstallConfigurationTable",
                                             "LoadImage",
                                             "StartImage",
                                             "Exit",
                                             "UnloadImage",
                                             "ExitBootServices",
                                             "GetNextMonotonicCount",
                                             "Stall",
                                             "SetWatchdogTimer",
                                             "ConnectController",
                                             "DisconnectController",
                                             "OpenProtocol",
                                             "CloseProtocol",
                                             "OpenProtocolInformation",
                                             "ProtocolsPerHandle",
                                             "LocateHandleBuffer",
                                             "LocateProtocol",
                                             "InstallMultipleProtocolInterfaces",
                                             "UninstallMultipleProtocolInterfaces",
                                             "CalculateCrc32",
                                             "CopyMem",
                                             "SetMem",
                                             "CreateEventEx"};
constexpr const char *kRuntimeServiceNames[] = {"GetTime",
                                                "SetTime",
                                                "GetWakeupTime",
                                                "SetWakeupTime",
                                                "SetVirtualAddressMap",
                                                "ConvertPointer",
                                                "GetVariable",
                                                "GetNextVariableName",
                                                "SetVariable",
                                                "GetNextHighMonotonicCount",
                                                "ResetSystem",
                                                "UpdateCapsule",
                                                "QueryCapsuleCapabilities",
                                                "QueryVariableInfo"};
constexpr size_t kBootSlots = sizeof(kBootServiceNames) / sizeof(kBootServiceNames[0]);
constexpr size_t kRuntimeSlots = sizeof(kRuntimeServiceNames) / sizeof(kRuntimeServiceNames[0]);
// The counts come from the name lists, so a name added or lost fails here. Two swapped names keep
// the count and still build, so their order has to be kept by hand.
static_assert(kBootSlots == kBootServiceSlots && kRuntimeSlots == kRuntimeServiceSlots);
// With 8-byte pointers this is 24 + 44 * 8 = 376 bytes for boot services and 24 + 14 * 8 = 136 for
// runtime services. Bind relies on it: it copies a full array of pointers behind the header, which
// would overrun a shorter struct and leave the tail of a longer one without stubs.
static_assert(sizeof(EFI_BOOT_SERVICES) == kTableHeaderSize + kBootSlots * sizeof(void *));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == kTableHeaderSize + kRuntimeSlots * sizeof(void *));

// A service the simulator does not provide: the driver must not call it.
template <bool Boot, size_t Slot>
EFIAPI UINTN UnprovidedService() {
  // Only the name list that Boot selects is read. That matters for boot slots from 14 up, which
  // lie past the end of the runtime list. Fatal does not return, so the function needs no return
  // value.
  Fatal(std::string("the driver called ") + (Boot ? "boot" : "runtime") + " service " +
        (Boot ? kBootServiceNames[Slot] : kRuntimeServiceNames[Slot]) + ", which this platform does not provide");
}

// Slot is deduced from the index sequence passed in, so the caller names only Boot and the array
// gets one element per index.
template <bool Boot, size_t... Slot>
std::array<void *, sizeof...(Slot)> UnprovidedTable(std::index_sequence<Slot...>) {
  // Each slot gets its own instantiation, which is how a stub knows its slot without being told at
  // run time: element 2 of the boot array is UnprovidedService<true, 2>, which reports
  // AllocatePages.
  return {reinterpret_cast<void *>(&UnprovidedService<Boot, Slot>)...};
}

}  // namespace

// Firmware names this struct as a friend, which is what opens the private tables Bs_ and Rt_ to
// Bind. It has to stay directly in namespace sim; inside the unnamed namespace or detail it would
// be a different type without that access.
struct FirmwareThunks {
  static void Bind(Firmware &Fw) {
    const auto Boot = UnprovidedTable<true>(std::make_index_sequence<kBootSlots>());
    // The copy starts behind the header, so the header fields keep their values. The local array
    // may go away afterwards, as the table holds its own copy of the pointers.
    std::memcpy(SlotsOf(&Fw.Bs_), Boot.data(), sizeof(Boot));
    const auto Runtime = UnprovidedTable<false>(std::make_index_sequence<kRuntimeSlots>());
    std::memcpy(SlotsOf(&Fw.Rt_), Runtime.data(), sizeof(Runtime));

    // The binders must run after both copies, or the stubs would overwrite the thunks they had
    // just put in place.
    BindTplEventThunks(Fw);
    BindPoolThunks(Fw);
    BindProtocolThunks(Fw);
    BindVariableThunks(Fw);
    BindPcdThunks(Fw);
    BindDebugPrintThunks(Fw);
  }
};

namespace detail {

// Gives the simulator's other files a plain function to call, so FirmwareThunks can stay local to
// this one.
void BindServiceThunks(Firmware &Fw) { FirmwareThunks::Bind(Fw); }

}  // namespace detail

}  // namespace sim
