// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated firmware: a real EFI_SYSTEM_TABLE whose boot and runtime
// services, configuration table and protocols are backed by this object, so
// that driver code reaches it exactly as it reaches real firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "Kit/Uefi.h"
}
#include "Simulator/HobListBuilder.h"
#include "Simulator/Platform/PlatformValues.h"

namespace sim {

std::string GuidText(const EFI_GUID &Guid);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
// Status name as firmware prints %r ("Not Found", "Success", ...).
std::string StatusText(EFI_STATUS Status);

struct DebugMessage {
  UINTN Level;
  std::string Format;
  std::vector<uint64_t> Args;  // one 8-byte slot per conversion in Format
  std::string Text;            // formatted as firmware would print it
};

struct PcdCall {
  std::string Op;  // "Get8", "Get32", "Get64", "Set8", "Set32", "Set64" or "Unexpected<slot>"
  UINTN Token;
  uint64_t Value;  // value returned by a Get, given to a Set
  bool operator==(const PcdCall &) const = default;
};

struct VariableCall {
  std::u16string Name;
  EFI_GUID Guid;
  bool AttributesRequested;
  UINTN SizeIn, SizeOut;
  EFI_STATUS Status;
};

struct PoolAllocation {
  EFI_MEMORY_TYPE Type;
  UINTN Size;
  void *Buffer;  // NULL when the allocation was made to fail
};

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  static Firmware &Current();
  void MakeCurrent();

  EFI_SYSTEM_TABLE *SystemTable() { return &St_; }
  EFI_HANDLE ImageHandle() const { return ImageHandle_; }

  // Starts the image as the dispatcher does: runs its entry point and, when
  // that returns an error, unloads the image. The unloaded image's module
  // globals are poisoned, and a service that would later hand out an
  // interface the image left installed in them ends the run. A test that
  // plays a later image calls ResetModuleState() first.
  EFI_STATUS StartImage(EFI_IMAGE_ENTRY_POINT Entry);
  // The same for an image that runs elsewhere (the shipped image under the
  // image runner): Run starts it, InImage says whether an address lies in
  // it, and Unload takes it away when its entry fails.
  EFI_STATUS StartImage(const std::function<EFI_STATUS()> &Run, const std::function<bool(const void *)> &InImage,
                        const std::function<void()> &Unload);
  unsigned UnloadedImages = 0;

  // Pool: every allocation is logged. FailPool decides per allocation
  // (numbered from 1 in the order made) whether it yields
  // EFI_OUT_OF_RESOURCES. New pool is filled with kPoolFill, as real pool is
  // not cleared.
  static constexpr uint8_t kPoolFill = 0xAF;
  std::function<bool(const PoolAllocation &, unsigned Number)> FailPool;
  void FailNthAllocation(unsigned Number);
  std::vector<PoolAllocation> Allocations;
  uint64_t PoolBytes(EFI_MEMORY_TYPE Type) const;
  // Whether Buffer is pool that has been handed out and not freed.
  bool IsLivePool(const void *Buffer) const;

  // Protocol database. Install is for a test's own setup: it neither counts
  // as a call nor obeys RefuseInstall. A NULL *Handle gets a new handle.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_HANDLE HandleOf(const EFI_GUID &Guid) const;  // of the first instance, or nullptr
  void *Find(const EFI_GUID &Guid) const;           // first interface, or nullptr
  size_t Count(const EFI_GUID &Guid) const;         // instances installed
  bool Remove(const EFI_GUID &Guid);                // first instance
  // Installations of this GUID are refused with the given status.
  std::map<std::string, EFI_STATUS> RefuseInstall;  // key: GuidText
  void Refuse(const EFI_GUID &Guid, EFI_STATUS Status) { RefuseInstall[GuidText(Guid)] = Status; }
  // Uninstallations of this GUID are refused with the given status, and
  // the protocol stays.
  std::map<std::string, EFI_STATUS> RefuseUninstall;  // key: GuidText
  // When not EFI_SUCCESS, FreePool refuses with this status and keeps the block.
  EFI_STATUS RefuseFreePool = platform::kSuccess;
  unsigned InstallCalls = 0;
  unsigned UninstallCalls = 0;
  unsigned FreePoolCalls = 0;
  unsigned LocateCalls = 0;

  // Task priority level. Raising below, or restoring above, the current
  // level is a caller fault and ends the test process with a message.
  EFI_TPL Tpl = platform::kTplApplication;

  // Events (notify-signal ones) and protocol notification, as the boot
  // services give them: an installation signals every event registered for
  // its GUID, and a signalled event's notification runs at its own level as
  // soon as the current level is below it (at once when installing from a
  // lower level, else when the level is restored). LocateProtocol with a
  // registration hands out each new interface once.
  unsigned NotificationsRun = 0;
  unsigned RaiseTplCalls = 0;

  // Variable store. GetVariable logs every call; FailGetVariable makes the
  // n-th call (from 1) return a status instead; BeforeGetVariable runs before
  // each call and may change the store. Every SetVariable is logged and
  // refused.
  void SetStoredVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                         UINT32 Attributes = 7);
  void DeleteStoredVariable(const std::u16string &Name, const EFI_GUID &Guid);
  std::map<unsigned, EFI_STATUS> FailGetVariable;
  // When set, the call writes this many bytes of the stored data before
  // failing (firmware that leaves a partial record behind).
  std::map<unsigned, size_t> PartialWriteOnFailure;
  std::function<void(unsigned Number)> BeforeGetVariable;
  // The stored data, or nullptr when the variable does not exist.
  const std::vector<uint8_t> *StoredVariable(const std::u16string &Name, const EFI_GUID &Guid) const;
  std::vector<VariableCall> GetVariableCalls;
  unsigned SetVariableCalls = 0;

  // Configuration table. A fresh firmware carries an empty HOB list.
  void SetConfigurationTable(const EFI_GUID &Guid, void *Table);
  void RemoveConfigurationTable(const EFI_GUID &Guid);
  void InstallHobList(const HobListBuilder &Builder);
  void RemoveHobList() { RemoveConfigurationTable(platform::kHobListGuid); }

  // Configuration database behind the PCD protocol (installed by default).
  // PcdSizes is the default token space: each number it holds with the size
  // of its entry in bytes; a fresh firmware holds the family hook's four
  // tokens. Pcd holds the values. A Get or Set of a number the database
  // does not hold, or of another size, and a GetSize of a number it does not
  // hold, end the run: a debug database stops there, a release one reads or
  // writes another entry. A call of any of its slots above TPL_NOTIFY ends
  // the run too.
  std::map<UINTN, UINTN> PcdSizes;
  std::map<UINTN, uint64_t> Pcd;
  std::vector<PcdCall> PcdCalls;  // Get and Set, in order
  // GetNextToken (Token: the number given, Value: the number answered, 0
  // when none) and GetSize (Value: the size), in order.
  std::vector<PcdCall> PcdQueries;
  // A platform may put a PCD protocol of its own in front of the database,
  // whose walk answers otherwise. PcdNextTokenError, when not 0, is what
  // GetNextToken answers for a number from PcdNextTokenErrorFrom on, the
  // number left as given. PcdUnlisted holds
  // numbers of the default space that GetNextToken steps over; by number they
  // still answer. PcdOtherSpace is one more token space, walked only by a
  // GetNextToken given PcdOtherSpaceGuid: its numbers are that space's own,
  // so no by-number call reaches it. A member may also be left NULL
  // (PcdProtocol()->GetSize = nullptr).
  EFI_STATUS PcdNextTokenError = 0;
  UINTN PcdNextTokenErrorFrom = 0;
  std::set<UINTN> PcdUnlisted;
  EFI_GUID PcdOtherSpaceGuid{};
  std::map<UINTN, UINTN> PcdOtherSpace;
  void SetPcdProtocolInstalled(bool Installed);
  PCD_PROTOCOL *PcdProtocol() { return reinterpret_cast<PCD_PROTOCOL *>(PcdSlots_); }

  // Debug-print protocol (installed by default): captured messages.
  std::vector<DebugMessage> Messages;
  void SetDebugPrintInstalled(bool Installed);
  DEBUG_PRINT_PROTOCOL *DebugPrintProtocol() { return &DebugPrint_; }

 private:
  struct ProtocolEntry {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    void *Interface;
    bool Stale = false;  // left behind in an image that has been unloaded
  };
  struct Event {
    EFI_TPL NotifyTpl;
    platform::EventNotify Notify;
    void *Context;
    bool Signalled = false;
    bool Closed = false;
  };
  struct Registration {
    EFI_GUID Guid;
    Event *Signals;
    std::vector<void *> Fresh;  // interfaces installed since the last lookup
  };
  std::vector<std::unique_ptr<Event>> Events_;
  std::vector<std::unique_ptr<Registration>> Registrations_;
  void Installed(const EFI_GUID &Guid, void *Interface);
  void DispatchNotifications();
  struct Variable {
    std::u16string Name;
    EFI_GUID Guid;
    std::vector<uint8_t> Data;
    UINT32 Attributes;
  };
  // The service thunks, one group a file, and the tables they fill.
  friend struct FirmwareThunks;
  friend struct TplEventThunks;
  friend struct PoolThunks;
  friend struct ProtocolThunks;
  friend struct VariableThunks;
  friend struct PcdThunks;
  friend struct DebugPrintThunks;
  std::vector<std::unique_ptr<uint8_t[]>> FirmwarePool_;  // LocateHandleBuffer results
  unsigned PoolCalls_ = 0;
  EFI_SYSTEM_TABLE St_{};
  EFI_BOOT_SERVICES Bs_{};
  EFI_RUNTIME_SERVICES Rt_{};
  std::vector<EFI_CONFIGURATION_TABLE> Config_;
  std::vector<ProtocolEntry> Protocols_;
  std::vector<Variable> Variables_;
  std::vector<std::unique_ptr<uint8_t[]>> Pool_;
  // Every HOB list ever installed stays alive: the driver keeps a pointer.
  std::vector<std::vector<uint8_t>> HobLists_;
  std::vector<std::unique_ptr<int>> Handles_;
  EFI_HANDLE ImageHandle_ = nullptr;
  // The PCD protocol is longer than the slots the driver types; every slot
  // past those answers too, so a call through a wrong slot is logged.
  static constexpr size_t kPcdSlots = 40;
  alignas(8) void *PcdSlots_[kPcdSlots] = {};
  EFI_HANDLE FirmwareHandle_ = nullptr;

  DEBUG_PRINT_PROTOCOL DebugPrint_{};
  void SyncConfig();
  EFI_HANDLE NewHandle();
  bool IsHandle(EFI_HANDLE Handle) const;
  void *NewPool(UINTN Size);
  // Ends the run when a service is called above the level it allows.
  void RequireTplAtMost(EFI_TPL Highest, const char *Service) const;
  // An entry's interface as a service hands it out.
  void *Handed(const ProtocolEntry &Entry) const;
};

// Puts every driver module global back as a first load finds it.
void ResetModuleState();
// What an unloaded image's pages hold from now on: every module global
// becomes this byte, so a stale pointer into the image reads garbage.
constexpr uint8_t kUnloadedFill = 0xDE;
void PoisonModuleState();
// Whether the address lies in the driver's module globals.
bool InModuleState(const void *Address);

}  // namespace sim
