// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware object: system table, protocol database, pool,
// events, variable store, configuration table, PCD and debug-print
// protocols. The service tables' entries are the thunks of the *Thunks.cpp
// files, one per service group, each forwarding to the current Firmware
// object.
#include "Simulator/Firmware.h"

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

// Set by MakeCurrent and not owned. The destructor clears it only when it still points at the
// object being destroyed, so another current firmware is left in place.
Firmware *gCurrentFirmware = nullptr;

constexpr EFI_GUID kPcdGuid = kPcdProtocolGuid;
constexpr EFI_GUID kDebugPrintGuid = kDebugPrintProtocolGuid;

// The major version is in the upper 16 bits and the minor in the lower: 2 and 70 give 0x00020046,
// which is UEFI 2.7.
constexpr uint32_t kUefiRevision = (2u << 16) | 70u;

}  // namespace

namespace detail {

// Ends the process instead of throwing, so no caller can catch the failure and carry on.
[[noreturn]] void Fatal(const std::string &Why) {
  std::fprintf(stderr, "simulated firmware: %s\n", Why.c_str());
  std::fflush(stderr);
  std::abort();
}

// Copies up to the terminating zero, so Name must not be null; callers test for that first.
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
    // Anything outside ASCII becomes one question mark per 16-bit unit, so the result has as many
    // characters as the input. A surrogate pair gives two.
    Out.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  }
  return Out;
}

}  // namespace detail

Firmware::Firmware() {
  St_.Hdr = {kSystemTableSignature, kUefiRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  Bs_.Hdr = {kBootServicesSignature, kUefiRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  Rt_.Hdr = {kRuntimeServicesSignature, kUefiRevision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};

  BindServiceThunks(*this);

  St_.FirmwareRevision = 0x10000;
  St_.BootServices = &Bs_;
  St_.RuntimeServices = &Rt_;

  ImageHandle_ = NewHandle();
  FirmwareHandle_ = NewHandle();

  // Both protocols go through Install like any other, on the firmware's own handle. Tests can take
  // them away again with the same two setters.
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

// A handle is the address of its own small heap allocation, so it is unique and stays the same
// when Handles_ grows. The number stored there is just its index.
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
  // Filling the block with a fixed pattern keeps code from relying on fresh pool memory being
  // zero. A request for 0 bytes still gets a block of one byte with an address of its own.
  std::memset(Block.get(), kPoolFill, Size == 0 ? 1 : Size);
  Pool_.push_back(std::move(Block));
  return Pool_.back().get();
}

void Firmware::Installed(const EFI_GUID &Guid, void *Interface) {
  for (const auto &R : Registrations_) {
    if (SameGuid(R->Guid, Guid)) {
      // The interface is queued for every registration on this GUID before any notification runs,
      // so each notification finds its news already recorded.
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
      // Events at or below the current level stay signalled for a later dispatch. With Tpl at 8,
      // an event at level 16 runs and one at 8 waits. Among equal levels the first in Events_
      // wins, because the comparison is strict.
      if (E->Signalled && !E->Closed && E->NotifyTpl > Tpl && (Next == nullptr || E->NotifyTpl > Next->NotifyTpl)) {
        Next = E.get();
      }
    }
    if (Next == nullptr) {
      return;
    }
    // Cleared before the call, so that a signal raised during the notification is kept and leads
    // to another round.
    Next->Signalled = false;
    const EFI_TPL Old = Tpl;
    // While the notification runs, a nested dispatch from Install sees the raised level and can
    // only run events above it.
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
                                const std::function<bool(const void *)> &InImage, const std::function<void()> &Unload) {
  // A successful entry leaves everything in place. On an error, interfaces inside the image are
  // marked stale before Unload runs. The entries stay in the database, so that a later use is
  // caught in Handed instead of looking like a missing protocol.
  const EFI_STATUS Status = Run();
  if (IsError(Status)) {
    ++UnloadedImages;
    for (auto &E : Protocols_) {
      // An earlier stale mark is kept even when the interface does not lie in the image now being
      // unloaded.
      E.Stale = E.Stale || InImage(E.Interface);
    }
    Unload();
  }
  return Status;
}

void *Firmware::Handed(const ProtocolEntry &Entry) const {
  if (Entry.Stale) {
    Fatal("protocol " + GuidText(Entry.Guid) +
          " was left installed by an image that has been unloaded: " + "its interface lies in the freed image");
  }
  return Entry.Interface;
}

void Firmware::RequireTplAtMost(EFI_TPL Highest, const char *Service) const {
  // Firmware may fail in any way when a service is called above the level
  // it allows; this one ends the run and names the call.
  if (Tpl > Highest) {
    Fatal(std::string(Service) + " called at TPL " + std::to_string(Tpl) + ", above the " + std::to_string(Highest) +
          " it allows");
  }
}

// Only the start address of a block counts; a pointer into its middle gives false.
bool Firmware::IsLivePool(const void *Buffer) const {
  for (const auto &Block : Pool_) {
    if (Block.get() == Buffer) {
      return true;
    }
  }
  return false;
}

void Firmware::FailNthAllocation(unsigned Number) {
  // The previous rule is copied into the new one, so calls add up: asking for 2 and then 5 fails
  // both the second and the fifth allocation.
  auto Previous = FailPool;
  FailPool = [Number, Previous](const PoolAllocation &A, unsigned N) {
    return N == Number || (Previous && Previous(A, N));
  };
}

uint64_t Firmware::PoolBytes(EFI_MEMORY_TYPE Type) const {
  uint64_t Total = 0;
  for (const auto &A : Allocations) {
    // Records without a buffer add nothing to the total.
    if (A.Type == Type && A.Buffer != nullptr) {
      Total += A.Size;
    }
  }
  return Total;
}

// A null handle value asks for a new handle, which is written back to the caller. An existing one
// must come from NewHandle and must not carry the same GUID yet; otherwise nothing changes.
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
  // The entry is in the database before notifications run, so a notification can already locate
  // the new protocol.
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

// Returns the first instance in installation order, or null. It reads the entry directly, without
// the stale check that Handed makes.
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

// Takes out one instance per call, the oldest, so callers that want all of them gone repeat it
// until it returns false.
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
  // Removing the old value first keeps at most one variable for each name and GUID pair. Its data
  // and attributes are replaced, never merged.
  DeleteStoredVariable(Name, Guid);
  Variables_.push_back({Name, Guid, std::move(Data), Attributes});
}

void Firmware::DeleteStoredVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  for (auto It = Variables_.begin(); It != Variables_.end(); ++It) {
    if (It->Name == Name && SameGuid(It->Guid, Guid)) {
      Variables_.erase(It);
      // Erasing invalidates the iterator, so the loop must not go on.
      return;
    }
  }
}

const std::vector<uint8_t> *Firmware::StoredVariable(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const auto &V : Variables_) {
    if (V.Name == Name && SameGuid(V.Guid, Guid)) {
      // The pointer leads into the store itself and holds only until the variables next change.
      return &V.Data;
    }
  }
  return nullptr;
}

// Adding an entry can move the vector's storage, so the system table's pointer and count must be
// refreshed after each change of size. An empty table is shown as null.
void Firmware::SyncConfig() {
  St_.NumberOfTableEntries = Config_.size();
  St_.ConfigurationTable = Config_.empty() ? nullptr : Config_.data();
}

void Firmware::SetConfigurationTable(const EFI_GUID &Guid, void *Table) {
  for (auto &E : Config_) {
    if (SameGuid(E.VendorGuid, Guid)) {
      // Replacing a pointer in place moves nothing, so the system table needs no refresh here.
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
  // Earlier lists stay in HobLists_; only the configuration table entry is switched to the newest
  // one.
  HobLists_.push_back(Builder.Build());
  SetConfigurationTable(kHobListGuid, HobLists_.back().data());
}

void Firmware::SetPcdProtocolInstalled(bool Installed) {
  // All instances go first, whichever handle they are on. Without this, a second call with true
  // would be refused by Install as a duplicate on the same handle.
  while (Remove(kPcdGuid)) {
  }
  if (Installed) {
    Install(&FirmwareHandle_, kPcdGuid, PcdSlots_);
  }
}

void Firmware::SetDebugPrintInstalled(bool Installed) {
  // The same order as for the PCD protocol: with the old instances gone, installing again succeeds
  // and also signals the registrations for this GUID once more.
  while (Remove(kDebugPrintGuid)) {
  }
  if (Installed) {
    Install(&FirmwareHandle_, kDebugPrintGuid, &DebugPrint_);
  }
}

}  // namespace sim
