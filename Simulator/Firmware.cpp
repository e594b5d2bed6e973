// The simulated firmware: system table, boot and runtime services, protocol
// database, variable store, configuration table, PCD and debug-print
// protocols. Every service entry is an EFIAPI thunk that forwards to the
// current Firmware object.
#include "Simulator/Firmware.h"

#include <cstddef>

#include "Tests/Common/PlatformValues.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>


namespace sim {

namespace {

Firmware *gCurrentFirmware = nullptr;

[[noreturn]] void Fatal(const std::string &Why) {
  std::fprintf(stderr, "simulated firmware: %s\n", Why.c_str());
  std::fflush(stderr);
  std::abort();
}

// Every platform value comes from the test side's own list, never from the
// driver's headers; the firmware tables' struct types do come from Kit/, so
// each slot this firmware fills is checked against the standard's number.
using namespace platform;

constexpr EFI_GUID kPcdGuid = kPcdProtocolGuid;
constexpr EFI_GUID kDebugPrintGuid = kDebugPrintProtocolGuid;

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
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) ==
              SlotOffset(kReinstallProtocolInterfaceSlot));
static_assert(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) ==
              SlotOffset(kUninstallProtocolInterfaceSlot));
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

constexpr uint32_t kUefiRevision = (2u << 16) | 70u;

std::u16string NameOf(const CHAR16 *Name) {
  std::u16string Out;
  while (*Name != 0) {
    Out.push_back(*Name++);
  }
  return Out;
}

std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  }
  return Out;
}

constexpr const char *kBootServiceNames[] = {
    "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
    "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
    "InstallProtocolInterface", "ReinstallProtocolInterface", "UninstallProtocolInterface", "HandleProtocol",
    "Reserved", "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable",
    "LoadImage", "StartImage", "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall",
    "SetWatchdogTimer", "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
    "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CopyMem",
    "SetMem", "CreateEventEx"};
constexpr const char *kRuntimeServiceNames[] = {
    "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap", "ConvertPointer",
    "GetVariable", "GetNextVariableName", "SetVariable", "GetNextHighMonotonicCount", "ResetSystem",
    "UpdateCapsule", "QueryCapsuleCapabilities", "QueryVariableInfo"};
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

void **SlotsOf(void *Table) {
  return reinterpret_cast<void **>(static_cast<uint8_t *>(Table) + kTableHeaderSize);
}

bool ValidPoolType(EFI_MEMORY_TYPE Type) {
  // Conventional memory, and the range between the standard types and the
  // OEM range, cannot be pool.
  return (Type < kMaxMemoryType && Type != kConventionalMemory) || Type >= kOemMemoryTypeBase;
}

// --- debug-print formatting -------------------------------------------------

struct SlotReader {
  const UINT64 *Marker;
  std::vector<uint64_t> Taken;
  uint64_t Next() {
    const uint64_t Value = Marker != nullptr ? Marker[Taken.size()] : 0;
    Taken.push_back(Value);
    return Value;
  }
};

std::string Pad(std::string Body, size_t Width, bool Left, bool Zero) {
  if (Body.size() >= Width) {
    return Body;
  }
  const size_t Fill = Width - Body.size();
  if (Left) {
    return Body + std::string(Fill, ' ');
  }
  if (Zero) {
    const size_t SignLength = (!Body.empty() && (Body[0] == '-' || Body[0] == '+' || Body[0] == ' ')) ? 1 : 0;
    return Body.substr(0, SignLength) + std::string(Fill, '0') + Body.substr(SignLength);
  }
  return std::string(Fill, ' ') + Body;
}

std::string FormatMessage(const char *Format, SlotReader &Slots) {
  std::string Out;
  if (Format == nullptr) {
    return "<null format>";
  }
  for (const char *P = Format; *P != 0; ++P) {
    if (*P != '%') {
      Out.push_back(*P);
      continue;
    }
    ++P;
    bool Left = false, Zero = false, Plus = false, Space = false;
    for (;; ++P) {
      if (*P == '-') {
        Left = true;
      } else if (*P == '0') {
        Zero = true;
      } else if (*P == '+') {
        Plus = true;
      } else if (*P == ' ') {
        Space = true;
      } else if (*P == ',' || *P == '#') {
        // accepted, no effect on the captured text
      } else {
        break;
      }
    }
    size_t Width = 0;
    if (*P == '*') {
      Width = static_cast<size_t>(Slots.Next());
      ++P;
    } else {
      while (*P >= '0' && *P <= '9') {
        Width = Width * 10 + static_cast<size_t>(*P++ - '0');
      }
    }
    std::optional<size_t> Precision;
    if (*P == '.') {
      ++P;
      size_t Value = 0;
      if (*P == '*') {
        Value = static_cast<size_t>(Slots.Next());
        ++P;
      } else {
        while (*P >= '0' && *P <= '9') {
          Value = Value * 10 + static_cast<size_t>(*P++ - '0');
        }
      }
      Precision = Value;
    }
    bool Long = false;
    while (*P == 'l' || *P == 'L' || *P == 'h') {
      Long = Long || *P != 'h';
      ++P;
    }
    const char Conversion = *P;
    if (Conversion == 0) {
      break;
    }
    char Buffer[64];
    switch (Conversion) {
      case '%':
        Out.push_back('%');
        break;
      case 'd':
      case 'i': {
        const uint64_t Raw = Slots.Next();
        const int64_t Value = Long ? static_cast<int64_t>(Raw) : static_cast<int32_t>(static_cast<uint32_t>(Raw));
        std::snprintf(Buffer, sizeof(Buffer), Plus ? "%+" PRId64 : (Space ? "% " PRId64 : "%" PRId64), Value);
        Out += Pad(Buffer, Width, Left, Zero);
        break;
      }
      case 'u': {
        const uint64_t Raw = Slots.Next();
        std::snprintf(Buffer, sizeof(Buffer), "%" PRIu64, Long ? Raw : static_cast<uint32_t>(Raw));
        Out += Pad(Buffer, Width, Left, Zero);
        break;
      }
      case 'x':
      case 'X': {
        const uint64_t Raw = Slots.Next();
        std::snprintf(Buffer, sizeof(Buffer), Conversion == 'x' ? "%" PRIx64 : "%" PRIX64,
                      Long ? Raw : static_cast<uint32_t>(Raw));
        Out += Pad(Buffer, Width, Left, Zero);
        break;
      }
      case 'p':
        std::snprintf(Buffer, sizeof(Buffer), "%016" PRIX64, Slots.Next());
        Out += Pad(Buffer, Width, Left, false);
        break;
      case 'c':
        Out += Pad(std::string(1, static_cast<char>(Slots.Next())), Width, Left, false);
        break;
      case 'a': {
        const char *Text = reinterpret_cast<const char *>(Slots.Next());
        std::string Body = Text != nullptr ? std::string(Text) : std::string("<null string>");
        if (Precision && Body.size() > *Precision) {
          Body.resize(*Precision);
        }
        Out += Pad(Body, Width, Left, false);
        break;
      }
      case 's':
      case 'S': {
        const CHAR16 *Text = reinterpret_cast<const CHAR16 *>(Slots.Next());
        std::string Body = Text != nullptr ? Narrow(NameOf(Text)) : std::string("<null string>");
        if (Precision && Body.size() > *Precision) {
          Body.resize(*Precision);
        }
        Out += Pad(Body, Width, Left, false);
        break;
      }
      case 'g': {
        const EFI_GUID *Guid = reinterpret_cast<const EFI_GUID *>(Slots.Next());
        Out += Pad(Guid != nullptr ? GuidText(*Guid) : std::string("<null guid>"), Width, Left, false);
        break;
      }
      case 'r':
        Out += Pad(StatusText(Slots.Next()), Width, Left, false);
        break;
      default:
        // Not a conversion this firmware knows: shown as written, no slot.
        Out.push_back('%');
        Out.push_back(Conversion);
        break;
    }
  }
  return Out;
}

}  // namespace

// --- names ------------------------------------------------------------------

std::string GuidText(const EFI_GUID &Guid) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Buffer;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

std::string StatusText(EFI_STATUS Status) {
  static const char *const kErrors[] = {
      nullptr,          "Load Error",        "Invalid Parameter", "Unsupported",       "Bad Buffer Size",
      "Buffer Too Small", "Not Ready",       "Device Error",      "Write Protected",   "Out of Resources",
      "Volume Corrupt", "Volume Full",       "No Media",          "Media changed",     "Not Found",
      "Access Denied",  "No Response",       "No mapping",        "Time out",          "Not started",
      "Already started", "Aborted",          "ICMP Error",        "TFTP Error",        "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error",  "End of Media",      nullptr,
      nullptr,          "End of File",       "Invalid Language",  "Compromised Data"};
  static const char *const kWarnings[] = {"Success",           "Warning Unknown Glyph", "Warning Delete Failure",
                                          "Warning Write Failure", "Warning Buffer Too Small",
                                          "Warning Stale Data"};
  if (IsError(Status)) {
    const EFI_STATUS Code = Status & ~kErrorBit;
    if (Code < sizeof(kErrors) / sizeof(kErrors[0]) && kErrors[Code] != nullptr) {
      return kErrors[Code];
    }
  } else if (Status < sizeof(kWarnings) / sizeof(kWarnings[0])) {
    return kWarnings[Status];
  }
  char Buffer[24];
  std::snprintf(Buffer, sizeof(Buffer), "%016" PRIX64, static_cast<uint64_t>(Status));
  return Buffer;
}

// --- HOB list builder -------------------------------------------------------

namespace {

void PutLe(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes; ++I) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &Guid) {
  const uint8_t *P = reinterpret_cast<const uint8_t *>(&Guid);
  Out.insert(Out.end(), P, P + sizeof(EFI_GUID));
}

}  // namespace

HobListBuilder &HobListBuilder::Guid(const EFI_GUID &Name, const std::vector<uint8_t> &Data,
                                     std::optional<uint16_t> Length) {
  const size_t Natural = (kHobGuidHeaderSize + Data.size() + 7) & ~size_t{7};
  if (Natural > 0xFFFF) {
    throw std::length_error("HobListBuilder: GUID block longer than a HOB can be");
  }
  PutLe(Bytes_, kHobTypeGuidExtension, 2);
  PutLe(Bytes_, Length.value_or(static_cast<uint16_t>(Natural)), 2);
  PutLe(Bytes_, 0, 4);
  PutGuid(Bytes_, Name);
  Bytes_.insert(Bytes_.end(), Data.begin(), Data.end());
  Bytes_.resize(Bytes_.size() + (Natural - kHobGuidHeaderSize - Data.size()), 0);
  return *this;
}

HobListBuilder &HobListBuilder::Raw(const std::vector<uint8_t> &Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}

HobListBuilder &HobListBuilder::HeapBuffer(uint32_t Handle, const std::vector<uint8_t> &Data, uint8_t PoolKind,
                                           uint8_t State, uint32_t Signature, std::optional<uint32_t> SizeField,
                                           std::optional<uint16_t> Length) {
  std::vector<uint8_t> Payload;
  PutLe(Payload, Signature, 4);
  PutLe(Payload, Handle, 4);
  PutLe(Payload, SizeField.value_or(static_cast<uint32_t>(Data.size())), 4);
  Payload.push_back(PoolKind);
  Payload.push_back(State);
  PutLe(Payload, 0, 2);
  static_assert(sizeof(uint32_t) * 3 + 4 == kHeapBufferHeaderSize);
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  return Guid(platform::kHeapBufferHobGuid, Payload, Length);
}

std::vector<uint8_t> HobListBuilder::Build(bool WithEnd) const {
  std::vector<uint8_t> Out = Bytes_;
  if (WithEnd) {
    PutLe(Out, kHobTypeEndOfList, 2);
    PutLe(Out, kHobGenericHeaderSize, 2);
    PutLe(Out, 0, 4);
  }
  return Out;
}

// --- service thunks ---------------------------------------------------------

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

  static EFIAPI EFI_STATUS OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE,
                                        EFI_HANDLE, UINT32) {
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

  static EFIAPI EFI_STATUS GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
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
};

// --- Firmware ---------------------------------------------------------------

Firmware::Firmware() {
  St_.Hdr = {kSystemTableSignature, kUefiRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  Bs_.Hdr = {kBootServicesSignature, kUefiRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  Rt_.Hdr = {kRuntimeServicesSignature, kUefiRevision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};

  const auto Boot = UnprovidedTable<true>(std::make_index_sequence<kBootSlots>());
  std::memcpy(SlotsOf(&Bs_), Boot.data(), sizeof(Boot));
  const auto Runtime = UnprovidedTable<false>(std::make_index_sequence<kRuntimeSlots>());
  std::memcpy(SlotsOf(&Rt_), Runtime.data(), sizeof(Runtime));

  using T = FirmwareThunks;
  Bs_.RaiseTPL = &T::RaiseTPL;
  Bs_.RestoreTPL = &T::RestoreTPL;
  Bs_.AllocatePool = &T::AllocatePool;
  Bs_.FreePool = &T::FreePool;
  Bs_.InstallProtocolInterface = &T::InstallProtocolInterface;
  Bs_.ReinstallProtocolInterface = &T::ReinstallProtocolInterface;
  Bs_.UninstallProtocolInterface = &T::UninstallProtocolInterface;
  Bs_.HandleProtocol = &T::HandleProtocol;
  Bs_.OpenProtocol = &T::OpenProtocol;
  Bs_.LocateHandle = &T::LocateHandle;
  Bs_.LocateHandleBuffer = &T::LocateHandleBuffer;
  Bs_.LocateProtocol = &T::LocateProtocol;
  Bs_.InstallConfigurationTable = &T::InstallConfigurationTable;
  // Typed as plain pointers in Kit/: filled by the standard's slot number.
  SlotsOf(&Bs_)[kCreateEventSlot] = reinterpret_cast<void *>(&T::CreateEvent);
  SlotsOf(&Bs_)[kSignalEventSlot] = reinterpret_cast<void *>(&T::SignalEvent);
  SlotsOf(&Bs_)[kCloseEventSlot] = reinterpret_cast<void *>(&T::CloseEvent);
  SlotsOf(&Bs_)[kRegisterProtocolNotifySlot] = reinterpret_cast<void *>(&T::RegisterProtocolNotify);
  Bs_.Stall = &T::Stall;
  Bs_.CopyMem = &T::CopyMem;
  Bs_.SetMem = &T::SetMem;
  Rt_.GetVariable = &T::GetVariable;
  Rt_.SetVariable = &T::SetVariable;

  St_.FirmwareRevision = 0x10000;
  St_.BootServices = &Bs_;
  St_.RuntimeServices = &Rt_;

  ImageHandle_ = NewHandle();
  FirmwareHandle_ = NewHandle();

  const auto Pcd = T::PcdTable(std::make_index_sequence<kPcdSlots>());
  std::memcpy(PcdSlots_, Pcd.data(), sizeof(PcdSlots_));
  PCD_PROTOCOL *Typed = PcdProtocol();
  Typed->Get8 = &T::PcdGet8;
  Typed->Get32 = &T::PcdGet32;
  Typed->Get64 = &T::PcdGet64;
  Typed->Set8 = &T::PcdSet8;
  Typed->Set32 = &T::PcdSet32;
  Typed->Set64 = &T::PcdSet64;
  DebugPrint_.DebugPrint = &T::DebugPrint;

  SetPcdProtocolInstalled(true);
  SetDebugPrintInstalled(true);
  InstallHobList(HobListBuilder());
}

Firmware::~Firmware() {
  if (gCurrentFirmware == this) {
    gCurrentFirmware = nullptr;
  }
}

Firmware &Firmware::Current() {
  if (gCurrentFirmware == nullptr) {
    throw std::logic_error("sim::Firmware::Current(): no firmware is current; call MakeCurrent() first");
  }
  return *gCurrentFirmware;
}

void Firmware::MakeCurrent() { gCurrentFirmware = this; }

EFI_HANDLE Firmware::NewHandle() {
  Handles_.push_back(std::make_unique<int>(static_cast<int>(Handles_.size())));
  return Handles_.back().get();
}

bool Firmware::IsHandle(EFI_HANDLE Handle) const {
  for (const auto &H : Handles_) {
    if (H.get() == Handle) {
      return true;
    }
  }
  return false;
}

void *Firmware::NewPool(UINTN Size) {
  // Exactly Size bytes, so that a sanitizer build sees any overrun.
  auto Block = std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size);
  std::memset(Block.get(), kPoolFill, Size == 0 ? 1 : Size);
  Pool_.push_back(std::move(Block));
  return Pool_.back().get();
}

void Firmware::Installed(const EFI_GUID &Guid, void *Interface) {
  for (const auto &R : Registrations_) {
    if (SameGuid(R->Guid, Guid)) {
      R->Fresh.push_back(Interface);
      R->Signals->Signalled = true;
    }
  }
  DispatchNotifications();
}

void Firmware::DispatchNotifications() {
  // The highest level first, each at its own level, while above the
  // current one; a notification may install or signal more.
  for (;;) {
    Event *Next = nullptr;
    for (const auto &E : Events_) {
      if (E->Signalled && !E->Closed && E->NotifyTpl > Tpl && (Next == nullptr || E->NotifyTpl > Next->NotifyTpl)) {
        Next = E.get();
      }
    }
    if (Next == nullptr) {
      return;
    }
    Next->Signalled = false;
    const EFI_TPL Old = Tpl;
    Tpl = Next->NotifyTpl;
    ++NotificationsRun;
    Next->Notify(Next, Next->Context);
    Tpl = Old;
  }
}

EFI_STATUS Firmware::StartImage(EFI_IMAGE_ENTRY_POINT Entry) {
  return StartImage([&] { return Entry(ImageHandle_, &St_); }, InModuleState, PoisonModuleState);
}

EFI_STATUS Firmware::StartImage(const std::function<EFI_STATUS()> &Run,
                                const std::function<bool(const void *)> &InImage,
                                const std::function<void()> &Unload) {
  const EFI_STATUS Status = Run();
  if (IsError(Status)) {
    ++UnloadedImages;
    for (auto &E : Protocols_) {
      E.Stale = E.Stale || InImage(E.Interface);
    }
    Unload();
  }
  return Status;
}

void *Firmware::Handed(const ProtocolEntry &Entry) const {
  if (Entry.Stale) {
    Fatal("protocol " + GuidText(Entry.Guid) + " was left installed by an image that has been unloaded: " +
          "its interface lies in the freed image");
  }
  return Entry.Interface;
}

void Firmware::RequireTplAtMost(EFI_TPL Highest, const char *Service) const {
  // Firmware may fail in any way when a service is called above the level
  // it allows; this one ends the run and names the call.
  if (Tpl > Highest) {
    Fatal(std::string(Service) + " called at TPL " + std::to_string(Tpl) + ", above the " +
          std::to_string(Highest) + " it allows");
  }
}

bool Firmware::IsLivePool(const void *Buffer) const {
  for (const auto &Block : Pool_) {
    if (Block.get() == Buffer) {
      return true;
    }
  }
  return false;
}

void Firmware::FailNthAllocation(unsigned Number) {
  auto Previous = FailPool;
  FailPool = [Number, Previous](const PoolAllocation &A, unsigned N) {
    return N == Number || (Previous && Previous(A, N));
  };
}

uint64_t Firmware::PoolBytes(EFI_MEMORY_TYPE Type) const {
  uint64_t Total = 0;
  for (const auto &A : Allocations) {
    if (A.Type == Type && A.Buffer != nullptr) {
      Total += A.Size;
    }
  }
  return Total;
}

EFI_STATUS Firmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (Handle == nullptr) {
    return kInvalidParameter;
  }
  if (*Handle == nullptr) {
    *Handle = NewHandle();
  } else {
    if (!IsHandle(*Handle)) {
      return kInvalidParameter;
    }
    for (const auto &E : Protocols_) {
      if (E.Handle == *Handle && SameGuid(E.Guid, Guid)) {
        return kInvalidParameter;  // one instance of a protocol per handle
      }
    }
  }
  Protocols_.push_back({*Handle, Guid, Interface});
  Installed(Guid, Interface);
  return kSuccess;
}

EFI_HANDLE Firmware::HandleOf(const EFI_GUID &Guid) const {
  for (const auto &E : Protocols_) {
    if (SameGuid(E.Guid, Guid)) {
      return E.Handle;
    }
  }
  return nullptr;
}

void *Firmware::Find(const EFI_GUID &Guid) const {
  for (const auto &E : Protocols_) {
    if (SameGuid(E.Guid, Guid)) {
      return E.Interface;
    }
  }
  return nullptr;
}

size_t Firmware::Count(const EFI_GUID &Guid) const {
  size_t N = 0;
  for (const auto &E : Protocols_) {
    N += SameGuid(E.Guid, Guid) ? 1 : 0;
  }
  return N;
}

bool Firmware::Remove(const EFI_GUID &Guid) {
  for (auto It = Protocols_.begin(); It != Protocols_.end(); ++It) {
    if (SameGuid(It->Guid, Guid)) {
      Protocols_.erase(It);
      return true;
    }
  }
  return false;
}

void Firmware::SetStoredVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                                 UINT32 Attributes) {
  DeleteStoredVariable(Name, Guid);
  Variables_.push_back({Name, Guid, std::move(Data), Attributes});
}

void Firmware::DeleteStoredVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  for (auto It = Variables_.begin(); It != Variables_.end(); ++It) {
    if (It->Name == Name && SameGuid(It->Guid, Guid)) {
      Variables_.erase(It);
      return;
    }
  }
}

const std::vector<uint8_t> *Firmware::StoredVariable(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const auto &V : Variables_) {
    if (V.Name == Name && SameGuid(V.Guid, Guid)) {
      return &V.Data;
    }
  }
  return nullptr;
}

void Firmware::SyncConfig() {
  St_.NumberOfTableEntries = Config_.size();
  St_.ConfigurationTable = Config_.empty() ? nullptr : Config_.data();
}

void Firmware::SetConfigurationTable(const EFI_GUID &Guid, void *Table) {
  for (auto &E : Config_) {
    if (SameGuid(E.VendorGuid, Guid)) {
      E.VendorTable = Table;
      return;
    }
  }
  Config_.push_back({Guid, Table});
  SyncConfig();
}

void Firmware::RemoveConfigurationTable(const EFI_GUID &Guid) {
  for (auto It = Config_.begin(); It != Config_.end(); ++It) {
    if (SameGuid(It->VendorGuid, Guid)) {
      Config_.erase(It);
      break;
    }
  }
  SyncConfig();
}

void Firmware::InstallHobList(const HobListBuilder &Builder) {
  HobLists_.push_back(Builder.Build());
  SetConfigurationTable(kHobListGuid, HobLists_.back().data());
}

void Firmware::SetPcdProtocolInstalled(bool Installed) {
  while (Remove(kPcdGuid)) {
  }
  if (Installed) {
    Install(&FirmwareHandle_, kPcdGuid, PcdSlots_);
  }
}

void Firmware::SetDebugPrintInstalled(bool Installed) {
  while (Remove(kDebugPrintGuid)) {
  }
  if (Installed) {
    Install(&FirmwareHandle_, kDebugPrintGuid, &DebugPrint_);
  }
}

}  // namespace sim
