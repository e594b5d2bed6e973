// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol database services (install, reinstall, uninstall, lookups by
// handle and by protocol, handle searches) and the configuration table.
#include <cstring>
#include <memory>
#include <vector>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

// Implements the protocol database over one flat list, Protocols_, whose entries each tie a handle
// to a GUID and an interface. Install, reinstall and uninstall change that list, and the lookups
// scan it from the front, so the first matching entry wins. HandlesFor gathers handles for both
// handle searches, which differ in who provides the buffer. Tests can force install and uninstall
// to fail through maps keyed by GUID text. Configuration tables live in a separate list, and Bind
// connects all the functions to the service table.
struct ProtocolThunks : ServiceThunks {
  static EFIAPI EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
    F().RequireTplAtMost(kTplNotify, "InstallProtocolInterface");
    Firmware &Fw = F();
    ++Fw.InstallCalls;
    if (Handle == nullptr || Protocol == nullptr || InterfaceType != kNativeInterface) {
      return kInvalidParameter;
    }
    // A refusal is checked after the arguments, so a bad call still reports an invalid parameter.
    // The call has been counted by then, so InstallCalls includes refused installs.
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
      // The old interface must match as well as the handle and GUID. The entry is then changed in
      // place, which keeps its position and so its rank in later lookups.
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
    ++Fw.UninstallCalls;
    if (Protocol == nullptr || !Fw.IsHandle(Handle)) {
      return kInvalidParameter;
    }
    // As with install, the forced status applies after the argument checks and leaves the list
    // untouched.
    auto Refused = Fw.RefuseUninstall.find(GuidText(*Protocol));
    if (Refused != Fw.RefuseUninstall.end()) {
      return Refused->second;
    }
    for (auto It = Fw.Protocols_.begin(); It != Fw.Protocols_.end(); ++It) {
      // All three parts must match, so passing a wrong interface pointer removes nothing and ends
      // in kNotFound.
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
    // A valid handle that lacks the protocol gives kUnsupported, while LocateProtocol reports
    // kNotFound when no handle has it.
    return kUnsupported;
  }

  static EFIAPI EFI_STATUS OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE, EFI_HANDLE,
                                        UINT32) {
    // Only the by-handle lookup is modelled; no open records are kept.
    return HandleProtocol(Handle, Protocol, Interface);
  }

  // Returns each handle once, in order of its first entry. Entries (h1, A), (h2, A), (h1, B) give
  // h1, h2 for a search of all handles and just h1 for a search by B.
  static std::vector<EFI_HANDLE> HandlesFor(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) {
    std::vector<EFI_HANDLE> Out;
    for (const auto &E : F().Protocols_) {
      // Protocol is dereferenced only in a search by protocol, so it may be null when all handles
      // are wanted.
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
    // The size test comes before the null test on Buffer, so a caller can ask for the size with 0
    // and a null buffer. Three handles of 8 bytes each then set the size to 24 and return
    // kBufferTooSmall.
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
    // Both outputs are cleared after the search, so a caller that gets kNotFound sees a count of 0
    // and a null buffer.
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
    // Moving the owner into the list leaves the heap block where it is, so the pointer already
    // handed out stays valid. FreePool searches this list, which lets the caller release the
    // buffer.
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
    // With a registration, the search covers that registration's pending interfaces instead of the
    // whole database.
    if (Registration != nullptr) {
      for (const auto &R : Fw.Registrations_) {
        if (R.get() == Registration && !R->Fresh.empty()) {
          *Interface = R->Fresh.front();
          // Each pending interface is handed out once, oldest position first, so repeated calls
          // walk through them until kNotFound.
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
    // A null table asks for removal, and a GUID that has no entry gives kNotFound.
    if (Table == nullptr) {
      for (const auto &E : Fw.Config_) {
        if (SameGuid(E.VendorGuid, *Guid)) {
          Fw.RemoveConfigurationTable(*Guid);
          // Returning at once matters because the removal may change the list this loop is
          // walking.
          return kSuccess;
        }
      }
      return kNotFound;
    }
    Fw.SetConfigurationTable(*Guid, Table);
    return kSuccess;
  }

  // OpenProtocol and the other slots are set here by name, so a service added to this struct takes
  // effect only once it is assigned below.
  static void Bind(Firmware &Fw) {
    using T = ProtocolThunks;
    Fw.Bs_.InstallProtocolInterface = &T::InstallProtocolInterface;
    Fw.Bs_.ReinstallProtocolInterface = &T::ReinstallProtocolInterface;
    Fw.Bs_.UninstallProtocolInterface = &T::UninstallProtocolInterface;
    Fw.Bs_.HandleProtocol = &T::HandleProtocol;
    Fw.Bs_.OpenProtocol = &T::OpenProtocol;
    Fw.Bs_.LocateHandle = &T::LocateHandle;
    Fw.Bs_.LocateHandleBuffer = &T::LocateHandleBuffer;
    Fw.Bs_.LocateProtocol = &T::LocateProtocol;
    Fw.Bs_.InstallConfigurationTable = &T::InstallConfigurationTable;
  }
};

void detail::BindProtocolThunks(Firmware &Fw) { ProtocolThunks::Bind(Fw); }

}  // namespace sim
