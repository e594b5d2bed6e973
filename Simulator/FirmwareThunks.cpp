// SPDX-License-Identifier: BSD-2-Clause-Patent
// The service thunks: every entry of the boot and runtime service tables,
// the PCD protocol and the debug-print protocol is an EFIAPI function that
// forwards to the current Firmware object.
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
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

static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == kSystemTableRuntimeServices);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == kSystemTableBootServices);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == kSystemTableEntries);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == kSystemTableConfiguration);
static_assert(sizeof(EFI_TABLE_HEADER) == kTableHeaderSize);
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
static_assert(offsetof(PCD_PROTOCOL, Get8) == kPcdGet8Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Get32) == kPcdGet32Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Get64) == kPcdGet64Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Set8) == kPcdSet8Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Set32) == kPcdSet32Slot * sizeof(void *));
static_assert(offsetof(PCD_PROTOCOL, Set64) == kPcdSet64Slot * sizeof(void *));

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
static_assert(kBootSlots == kBootServiceSlots && kRuntimeSlots == kRuntimeServiceSlots);
static_assert(sizeof(EFI_BOOT_SERVICES) == kTableHeaderSize + kBootSlots * sizeof(void *));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == kTableHeaderSize + kRuntimeSlots * sizeof(void *));

// A service the simulator does not provide: the driver must not call it.
template <bool Boot, size_t Slot>
EFIAPI UINTN UnprovidedService() {
  Fatal(std::string("the driver called ") + (Boot ? "boot" : "runtime") + " service " +
        (Boot ? kBootServiceNames[Slot] : kRuntimeServiceNames[Slot]) + ", which this platform does not provide");
}

template <bool Boot, size_t... Slot>
std::array<void *, sizeof...(Slot)> UnprovidedTable(std::index_sequence<Slot...>) {
  return {reinterpret_cast<void *>(&UnprovidedService<Boot, Slot>)...};
}

void **SlotsOf(void *Table) { return reinterpret_cast<void **>(static_cast<uint8_t *>(Table) + kTableHeaderSize); }

bool ValidPoolType(EFI_MEMORY_TYPE Type) {
  // Conventional memory, and the range between the standard types and the
  // OEM range, cannot be pool.
  return (Type < kMaxMemoryType && Type != kConventionalMemory) || Type >= kOemMemoryTypeBase;
}

}  // namespace

struct FirmwareThunks {
  static Firmware &F() { return Firmware::Current(); }

  static EFIAPI EFI_TPL RaiseTPL(EFI_TPL NewTpl) {
    Firmware &Fw = F();
    ++Fw.RaiseTplCalls;
    if (NewTpl < Fw.Tpl) {
      Fatal("RaiseTPL(" + std::to_string(NewTpl) + ") below the current TPL " + std::to_string(Fw.Tpl));
    }
    const EFI_TPL Old = Fw.Tpl;
    Fw.Tpl = NewTpl;
    return Old;
  }

  static EFIAPI VOID RestoreTPL(EFI_TPL OldTpl) {
    Firmware &Fw = F();
    if (OldTpl > Fw.Tpl) {
      Fatal("RestoreTPL(" + std::to_string(OldTpl) + ") above the current TPL " + std::to_string(Fw.Tpl));
    }
    Fw.Tpl = OldTpl;
    Fw.DispatchNotifications();
  }

  static EFIAPI EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EventNotify Notify, VOID *Context,
                                       EFI_EVENT *Event) {
    Firmware &Fw = F();
    Fw.RequireTplAtMost(kTplNotify, "CreateEvent");
    if (Event == nullptr) {
      return kInvalidParameter;
    }
    // Only notify-signal events are modelled; a timer or wait event is not.
    if (Type != kEventNotifySignal) {
      return kUnsupported;
    }
    if (Notify == nullptr || NotifyTpl <= kTplApplication || NotifyTpl >= kTplHighLevel) {
      return kInvalidParameter;
    }
    Fw.Events_.push_back(std::make_unique<Firmware::Event>(Firmware::Event{NotifyTpl, Notify, Context}));
    *Event = Fw.Events_.back().get();
    return kSuccess;
  }

  static Firmware::Event *EventOf(EFI_EVENT Event) {
    for (const auto &E : F().Events_) {
      if (E.get() == Event && !E->Closed) {
        return E.get();
      }
    }
    return nullptr;
  }

  static EFIAPI EFI_STATUS SignalEvent(EFI_EVENT Event) {
    Firmware::Event *E = EventOf(Event);
    if (E == nullptr) {
      return kInvalidParameter;
    }
    E->Signalled = true;
    F().DispatchNotifications();
    return kSuccess;
  }

  static EFIAPI EFI_STATUS CloseEvent(EFI_EVENT Event) {
    Firmware &Fw = F();
    Firmware::Event *E = EventOf(Event);
    if (E == nullptr) {
      return kInvalidParameter;
    }
    E->Closed = true;
    std::erase_if(Fw.Registrations_, [E](const auto &R) { return R->Signals == E; });
    return kSuccess;
  }

  static EFIAPI EFI_STATUS RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
    Firmware &Fw = F();
    Fw.RequireTplAtMost(kTplNotify, "RegisterProtocolNotify");
    Firmware::Event *E = EventOf(Event);
    if (Protocol == nullptr || Registration == nullptr || E == nullptr) {
      return kInvalidParameter;
    }
    Fw.Registrations_.push_back(std::make_unique<Firmware::Registration>(Firmware::Registration{*Protocol, E, {}}));
    *Registration = Fw.Registrations_.back().get();
    return kSuccess;
  }

  static EFIAPI EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    F().RequireTplAtMost(kTplNotify, "AllocatePool");
    Firmware &Fw = F();
    const unsigned Number = ++Fw.PoolCalls_;
    PoolAllocation Entry{PoolType, Size, nullptr};
    if (Buffer == nullptr || !ValidPoolType(PoolType)) {
      Fw.Allocations.push_back(Entry);
      return kInvalidParameter;
    }
    if ((Fw.FailPool && Fw.FailPool(Entry, Number)) || Size > (UINTN{1} << 32)) {
      Fw.Allocations.push_back(Entry);
      return kOutOfResources;
    }
    Entry.Buffer = Fw.NewPool(Size);
    Fw.Allocations.push_back(Entry);
    *Buffer = Entry.Buffer;
    return kSuccess;
  }

  static EFIAPI EFI_STATUS FreePool(VOID *Buffer) {
    F().RequireTplAtMost(kTplNotify, "FreePool");
    Firmware &Fw = F();
    for (auto *List : {&Fw.Pool_, &Fw.FirmwarePool_}) {
      for (auto It = List->begin(); It != List->end(); ++It) {
        if (It->get() == Buffer) {
          List->erase(It);
          return kSuccess;
        }
      }
    }
    return kInvalidParameter;
  }

  static EFIAPI EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
    F().RequireTplAtMost(kTplNotify, "InstallProtocolInterface");
    Firmware &Fw = F();
    ++Fw.InstallCalls;
    if (Handle == nullptr || Protocol == nullptr || InterfaceType != kNativeInterface) {
      return kInvalidParameter;
    }
    auto Refused = Fw.RefuseInstall.find(GuidText(*Protocol));
    if (Refused != Fw.RefuseInstall.end()) {
      return Refused->second;
    }
    return Fw.Install(Handle, *Protocol, Interface);
  }

  static EFIAPI EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                      VOID *NewInterface) {
    Firmware &Fw = F();
    if (Protocol == nullptr || !Fw.IsHandle(Handle)) {
      return kInvalidParameter;
    }
    for (auto &E : Fw.Protocols_) {
      if (E.Handle == Handle && SameGuid(E.Guid, *Protocol) && E.Interface == OldInterface) {
        E.Interface = NewInterface;
        return kSuccess;
      }
    }
    return kNotFound;
  }

  static EFIAPI EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
    F().RequireTplAtMost(kTplNotify, "UninstallProtocolInterface");
    Firmware &Fw = F();
    if (Protocol == nullptr || !Fw.IsHandle(Handle)) {
      return kInvalidParameter;
    }
    for (auto It = Fw.Protocols_.begin(); It != Fw.Protocols_.end(); ++It) {
      if (It->Handle == Handle && SameGuid(It->Guid, *Protocol) && It->Interface == Interface) {
        auto Refused = Fw.RefuseUninstall.find(GuidText(*Protocol));
        if (Refused != Fw.RefuseUninstall.end()) {
          return Refused->second;
        }
        Fw.Protocols_.erase(It);
        return kSuccess;
      }
    }
    return kNotFound;
  }

  static EFIAPI EFI_STATUS HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
    F().RequireTplAtMost(kTplNotify, "HandleProtocol");
    Firmware &Fw = F();
    if (Protocol == nullptr || Interface == nullptr || !Fw.IsHandle(Handle)) {
      return kInvalidParameter;
    }
    for (const auto &E : Fw.Protocols_) {
      if (E.Handle == Handle && SameGuid(E.Guid, *Protocol)) {
        *Interface = Fw.Handed(E);
        return kSuccess;
      }
    }
    *Interface = nullptr;
    return kUnsupported;
  }

  static EFIAPI EFI_STATUS OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE, EFI_HANDLE,
                                        UINT32) {
    // Only the by-handle lookup is modelled; no open records are kept.
    return HandleProtocol(Handle, Protocol, Interface);
  }

  static std::vector<EFI_HANDLE> HandlesFor(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) {
    std::vector<EFI_HANDLE> Out;
    for (const auto &E : F().Protocols_) {
      if (SearchType == kSearchByProtocol && !SameGuid(E.Guid, *Protocol)) {
        continue;
      }
      bool Seen = false;
      for (EFI_HANDLE H : Out) {
        Seen = Seen || H == E.Handle;
      }
      if (!Seen) {
        Out.push_back(E.Handle);
      }
    }
    return Out;
  }

  static EFIAPI EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *,
                                        UINTN *BufferSize, EFI_HANDLE *Buffer) {
    if (BufferSize == nullptr || (SearchType == kSearchByProtocol && Protocol == nullptr)) {
      return kInvalidParameter;
    }
    if (SearchType != kSearchByProtocol && SearchType != kSearchAllHandles) {
      return kUnsupported;  // no notify registrations exist here
    }
    const std::vector<EFI_HANDLE> Found = HandlesFor(SearchType, Protocol);
    if (Found.empty()) {
      return kNotFound;
    }
    const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return kBufferTooSmall;
    }
    if (Buffer == nullptr) {
      return kInvalidParameter;
    }
    std::memcpy(Buffer, Found.data(), Needed);
    *BufferSize = Needed;
    return kSuccess;
  }

  static EFIAPI EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
    if (NoHandles == nullptr || Buffer == nullptr || (SearchType == kSearchByProtocol && Protocol == nullptr)) {
      return kInvalidParameter;
    }
    if (SearchType != kSearchByProtocol && SearchType != kSearchAllHandles) {
      return kUnsupported;
    }
    const std::vector<EFI_HANDLE> Found = HandlesFor(SearchType, Protocol);
    *NoHandles = 0;
    *Buffer = nullptr;
    if (Found.empty()) {
      return kNotFound;
    }
    Firmware &Fw = F();
    auto Block = std::make_unique<uint8_t[]>(Found.size() * sizeof(EFI_HANDLE));
    std::memcpy(Block.get(), Found.data(), Found.size() * sizeof(EFI_HANDLE));
    *Buffer = reinterpret_cast<EFI_HANDLE *>(Block.get());
    *NoHandles = Found.size();
    Fw.FirmwarePool_.push_back(std::move(Block));
    return kSuccess;
  }

  static EFIAPI EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    Firmware &Fw = F();
    Fw.RequireTplAtMost(platform::kTplNotify, "LocateProtocol");
    ++Fw.LocateCalls;
    if (Protocol == nullptr || Interface == nullptr) {
      return kInvalidParameter;
    }
    if (Registration != nullptr) {
      for (const auto &R : Fw.Registrations_) {
        if (R.get() == Registration && !R->Fresh.empty()) {
          *Interface = R->Fresh.front();
          R->Fresh.erase(R->Fresh.begin());
          return kSuccess;
        }
      }
      *Interface = nullptr;
      return kNotFound;
    }
    for (const auto &E : Fw.Protocols_) {
      if (SameGuid(E.Guid, *Protocol)) {
        *Interface = Fw.Handed(E);
        return kSuccess;
      }
    }
    *Interface = nullptr;
    return kNotFound;
  }

  static EFIAPI EFI_STATUS InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
    Firmware &Fw = F();
    if (Guid == nullptr) {
      return kInvalidParameter;
    }
    if (Table == nullptr) {
      for (const auto &E : Fw.Config_) {
        if (SameGuid(E.VendorGuid, *Guid)) {
          Fw.RemoveConfigurationTable(*Guid);
          return kSuccess;
        }
      }
      return kNotFound;
    }
    Fw.SetConfigurationTable(*Guid, Table);
    return kSuccess;
  }

  static EFIAPI EFI_STATUS Stall(UINTN) { return kSuccess; }

  static EFIAPI VOID CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
    std::memmove(Destination, Source, Length);
  }

  static EFIAPI VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

  static EFIAPI EFI_STATUS GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data) {
    Firmware &Fw = F();
    const unsigned Number = static_cast<unsigned>(Fw.GetVariableCalls.size()) + 1;
    if (Fw.BeforeGetVariable) {
      Fw.BeforeGetVariable(Number);
    }
    VariableCall Call{};
    Call.Name = VariableName != nullptr ? NameOf(VariableName) : u"";
    Call.Guid = VendorGuid != nullptr ? *VendorGuid : EFI_GUID{};
    Call.AttributesRequested = Attributes != nullptr;
    Call.SizeIn = DataSize != nullptr ? *DataSize : 0;
    auto Finish = [&](EFI_STATUS Status) {
      Call.SizeOut = DataSize != nullptr ? *DataSize : 0;
      Call.Status = Status;
      Fw.GetVariableCalls.push_back(Call);
      return Status;
    };
    if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
      return Finish(kInvalidParameter);
    }
    const Firmware::Variable *Found = nullptr;
    for (const auto &V : Fw.Variables_) {
      if (V.Name == Call.Name && SameGuid(V.Guid, *VendorGuid)) {
        Found = &V;
      }
    }
    auto Injected = Fw.FailGetVariable.find(Number);
    if (Injected != Fw.FailGetVariable.end()) {
      auto Partial = Fw.PartialWriteOnFailure.find(Number);
      if (Partial != Fw.PartialWriteOnFailure.end() && Found != nullptr && Data != nullptr) {
        const size_t Bytes = std::min({Partial->second, Found->Data.size(), static_cast<size_t>(*DataSize)});
        if (Bytes != 0) {
          std::memcpy(Data, Found->Data.data(), Bytes);
        }
      }
      return Finish(Injected->second);
    }
    if (Found == nullptr) {
      return Finish(kNotFound);
    }
    const UINTN Size = Found->Data.size();
    if (*DataSize < Size) {
      *DataSize = Size;
      return Finish(kBufferTooSmall);
    }
    if (Data == nullptr && Size != 0) {
      return Finish(kInvalidParameter);
    }
    if (Size != 0) {
      std::memcpy(Data, Found->Data.data(), Size);
    }
    *DataSize = Size;
    if (Attributes != nullptr) {
      *Attributes = Found->Attributes;
    }
    return Finish(kSuccess);
  }

  static EFIAPI EFI_STATUS SetVariable(CHAR16 *, EFI_GUID *, UINT32, UINTN, VOID *) {
    ++F().SetVariableCalls;
    return kWriteProtected;
  }

  // PCD protocol slots.
  static void LogPcd(const char *Op, UINTN Token, uint64_t Value) { F().PcdCalls.push_back({Op, Token, Value}); }
  static uint64_t PcdValue(UINTN Token) {
    auto It = F().Pcd.find(Token);
    return It == F().Pcd.end() ? 0 : It->second;
  }
  static EFIAPI UINT8 PcdGet8(UINTN Token) {
    const uint8_t Value = static_cast<uint8_t>(PcdValue(Token));
    LogPcd("Get8", Token, Value);
    return Value;
  }
  static EFIAPI UINT32 PcdGet32(UINTN Token) {
    const uint32_t Value = static_cast<uint32_t>(PcdValue(Token));
    LogPcd("Get32", Token, Value);
    return Value;
  }
  static EFIAPI UINT64 PcdGet64(UINTN Token) {
    const uint64_t Value = PcdValue(Token);
    LogPcd("Get64", Token, Value);
    return Value;
  }
  static EFIAPI EFI_STATUS PcdSet8(UINTN Token, UINT8 Value) {
    LogPcd("Set8", Token, Value);
    F().Pcd[Token] = Value;
    return kSuccess;
  }
  static EFIAPI EFI_STATUS PcdSet32(UINTN Token, UINT32 Value) {
    LogPcd("Set32", Token, Value);
    F().Pcd[Token] = Value;
    return kSuccess;
  }
  static EFIAPI EFI_STATUS PcdSet64(UINTN Token, UINT64 Value) {
    LogPcd("Set64", Token, Value);
    F().Pcd[Token] = Value;
    return kSuccess;
  }
  template <size_t Slot>
  static EFIAPI UINT64 PcdUnexpected(UINTN Token) {
    LogPcd(("Unexpected" + std::to_string(Slot)).c_str(), Token, 0);
    return 0;
  }
  template <size_t... Slot>
  static std::array<void *, sizeof...(Slot)> PcdTable(std::index_sequence<Slot...>) {
    return {reinterpret_cast<void *>(&PcdUnexpected<Slot>)...};
  }

  static EFIAPI VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
    SlotReader Slots{Marker, {}};
    DebugMessage Message;
    Message.Level = ErrorLevel;
    Message.Format = Format != nullptr ? Format : "";
    Message.Text = FormatMessage(Format, Slots);
    Message.Args = std::move(Slots.Taken);
    F().Messages.push_back(std::move(Message));
  }

  static void Bind(Firmware &Fw) {
    using T = FirmwareThunks;
    const auto Boot = UnprovidedTable<true>(std::make_index_sequence<kBootSlots>());
    std::memcpy(SlotsOf(&Fw.Bs_), Boot.data(), sizeof(Boot));
    const auto Runtime = UnprovidedTable<false>(std::make_index_sequence<kRuntimeSlots>());
    std::memcpy(SlotsOf(&Fw.Rt_), Runtime.data(), sizeof(Runtime));

    Fw.Bs_.RaiseTPL = &T::RaiseTPL;
    Fw.Bs_.RestoreTPL = &T::RestoreTPL;
    Fw.Bs_.AllocatePool = &T::AllocatePool;
    Fw.Bs_.FreePool = &T::FreePool;
    Fw.Bs_.InstallProtocolInterface = &T::InstallProtocolInterface;
    Fw.Bs_.ReinstallProtocolInterface = &T::ReinstallProtocolInterface;
    Fw.Bs_.UninstallProtocolInterface = &T::UninstallProtocolInterface;
    Fw.Bs_.HandleProtocol = &T::HandleProtocol;
    Fw.Bs_.OpenProtocol = &T::OpenProtocol;
    Fw.Bs_.LocateHandle = &T::LocateHandle;
    Fw.Bs_.LocateHandleBuffer = &T::LocateHandleBuffer;
    Fw.Bs_.LocateProtocol = &T::LocateProtocol;
    Fw.Bs_.InstallConfigurationTable = &T::InstallConfigurationTable;
    // Typed as plain pointers in Kit/: filled by the standard's slot number.
    SlotsOf(&Fw.Bs_)[kCreateEventSlot] = reinterpret_cast<void *>(&T::CreateEvent);
    SlotsOf(&Fw.Bs_)[kSignalEventSlot] = reinterpret_cast<void *>(&T::SignalEvent);
    SlotsOf(&Fw.Bs_)[kCloseEventSlot] = reinterpret_cast<void *>(&T::CloseEvent);
    SlotsOf(&Fw.Bs_)[kRegisterProtocolNotifySlot] = reinterpret_cast<void *>(&T::RegisterProtocolNotify);
    Fw.Bs_.Stall = &T::Stall;
    Fw.Bs_.CopyMem = &T::CopyMem;
    Fw.Bs_.SetMem = &T::SetMem;
    Fw.Rt_.GetVariable = &T::GetVariable;
    Fw.Rt_.SetVariable = &T::SetVariable;

    const auto Pcd = T::PcdTable(std::make_index_sequence<Firmware::kPcdSlots>());
    std::memcpy(Fw.PcdSlots_, Pcd.data(), sizeof(Fw.PcdSlots_));
    PCD_PROTOCOL *Typed = Fw.PcdProtocol();
    Typed->Get8 = &T::PcdGet8;
    Typed->Get32 = &T::PcdGet32;
    Typed->Get64 = &T::PcdGet64;
    Typed->Set8 = &T::PcdSet8;
    Typed->Set32 = &T::PcdSet32;
    Typed->Set64 = &T::PcdSet64;
    Fw.DebugPrint_.DebugPrint = &T::DebugPrint;
  }
};

namespace detail {

void BindServiceThunks(Firmware &Fw) { FirmwareThunks::Bind(Fw); }

}  // namespace detail

}  // namespace sim
