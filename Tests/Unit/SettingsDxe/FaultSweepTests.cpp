// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole load under every fault the firmware can hand it: each pool
// allocation failing in turn, each protocol installation refused, the
// settings variable failing at its first or second read, the configuration
// database and debug-print protocols absent, no HOB list. Each outcome is
// checked against the documented behaviour: the entry's status, the
// messages, the error codes shown on the POST ports, what is installed, the
// record, and that the debug tool is still armed and the settings variable
// never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HeapList/HeapListLibrary.h"
#include "DriverFixture.h"
#include "Simulator/Platform/PlatformValues.h"
#include "Simulator/DebugTool.h"
#include "Simulator/SuperIo.h"

namespace {

using sim::AccessKind;

const EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;
constexpr uint32_t kBootBuffer = 0x11;     // copied to boot-services pool
constexpr uint32_t kRuntimeBuffer = 0x22;  // copied to runtime-services pool
constexpr uint32_t kToolBuffer = 0xA014;   // the debug tool's, boot-services pool
constexpr uint32_t kDefaultsId = 0x41E78B2B;
constexpr uint32_t kStampId = 0x52178B22;

struct Message {
  std::string Format;
  std::vector<uint64_t> Args;
  bool operator==(const Message &) const = default;
};

void PrintTo(const Message &M, std::ostream *Out) {
  *Out << '"' << M.Format << "\" with";
  for (uint64_t Arg : M.Args) {
    *Out << " 0x" << std::hex << Arg;
  }
}

const Message kFound = {kFoundMessage, {kStampId, kDefaultsId, 0x27F}};
Message Assertion(EFI_STATUS Status) { return {kAssertMessage, {Status}}; }

// A platform with everything a load can use: a supported processor, the
// board controller with pin 60 an input reading high, the debug tool with
// its buffer, two more handed-over buffers (one for each pool kind), a
// stored record of 1663 bytes and the firmware's protocols.
class FaultSweepTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    sim::AttachBoardController(Machine, sim::PinState::InputHigh);
    Tool = std::make_unique<sim::DebugTool>(Machine, Firmware);
    sim::HobListBuilder Hobs;
    Hobs.HeapBuffer(kBootBuffer, {1, 2, 3, 4, 5, 6, 7, 8}, 4);
    Hobs.HeapBuffer(kRuntimeBuffer, {9, 10, 11, 12, 13}, 8);
    Tool->PrepareBuffer(Hobs);
    Firmware.InstallHobList(Hobs);
    Stored = PseudoRandomBytes(SETTINGS_RECORD_SIZE, 0xFA17);
    Stored[343] = 0x5A;
    StoreSettings(Stored);
  }
  void TearDown() override {
    EXPECT_EQ(Firmware.SetVariableCalls, 0u);
    EXPECT_EQ(*Firmware.StoredVariable(kSettingsVariableName, kSettingsVariableGuid), Stored);
  }

  std::vector<Message> Messages() const {
    std::vector<Message> Out;
    for (const auto &M : Firmware.Messages) {
      EXPECT_EQ(M.Level, 0x80000000u) << M.Text;
      Out.push_back({M.Format, M.Args});
    }
    return Out;
  }

  // Codes the error stop showed: 0xDEAD to port 0xE0, then the code to 0x80.
  // Any other write to those ports is a fault of its own.
  std::vector<uint32_t> ShownCodes() const {
    std::vector<uint32_t> Codes;
    std::vector<sim::Access> Writes;
    for (const auto &A : Machine.TraceOf({AccessKind::PortWrite})) {
      if (A.Address == 0xE0 || A.Address == 0x80) {
        Writes.push_back(A);
      }
    }
    for (size_t I = 0; I < Writes.size(); I += 2) {
      EXPECT_EQ(Writes[I], (sim::Access{AccessKind::PortWrite, 2, 0xE0, 0xDEAD}));
      if (I + 1 < Writes.size()) {
        EXPECT_EQ(Writes[I + 1].Address, 0x80u);
        EXPECT_EQ(Writes[I + 1].Width, 4);
        Codes.push_back(static_cast<uint32_t>(Writes[I + 1].Value));
      }
    }
    return Codes;
  }

  // Handles the module's own lookup finds, in the order asked.
  std::vector<uint32_t> Found(std::initializer_list<uint32_t> Handles) const {
    std::vector<uint32_t> Out;
    for (uint32_t Handle : Handles) {
      LOCATE_BUFFER_PARAMS Params = {Handle, 0, nullptr};
      if (LocateHeapBuffer(&Params, nullptr) == 0) {
        Out.push_back(Handle);
      }
    }
    return Out;
  }

  // After a failed entry the firmware has unloaded the image. It gave back
  // the record (unless FreePool refused); what stays allocated is only the
  // shared list, its interface and nodes, which stays published whole when
  // it was published at all: other drivers may hold it. Nothing was
  // uninstalled.
  void ExpectOnlyTheListLeftBehind(bool Published) const {
    EXPECT_EQ(Firmware.UnloadedImages, 1u);
    EXPECT_EQ(Firmware.UninstallCalls, 0u);
    std::vector<const void *> List;
    if (Published) {
      ASSERT_EQ(Firmware.Count(kHeapListGuid), 1u);
      auto *Interface = static_cast<uint8_t *>(Firmware.Find(kHeapListGuid));
      ASSERT_TRUE(Firmware.IsLivePool(Interface)) << "the published interface is not live pool";
      List.push_back(Interface);
      std::vector<uint32_t> Handles;
      auto *Head = Interface + platform::kHeapListHeadOffset;
      for (auto *Link = *reinterpret_cast<uint8_t **>(Head); Link != Head && Handles.size() < 8;
           Link = *reinterpret_cast<uint8_t **>(Link)) {
        ASSERT_TRUE(Firmware.IsLivePool(Link)) << "a published node is not live pool";
        List.push_back(Link);
        uint32_t Handle;
        std::memcpy(&Handle, Link + platform::kHeapNodeHandleOffset, sizeof(Handle));
        Handles.push_back(Handle);
      }
      EXPECT_EQ(Handles, (std::vector<uint32_t>{kBootBuffer, kRuntimeBuffer, kToolBuffer}));
    }
    for (const auto &Allocation : Firmware.Allocations) {
      const bool Live = Allocation.Buffer != nullptr && Firmware.IsLivePool(Allocation.Buffer);
      if (Allocation.Size == SETTINGS_RECORD_SIZE) {
        EXPECT_EQ(Live, Firmware.RefuseFreePool != platform::kSuccess) << "the record, given back if it can be";
      } else if (Published) {
        EXPECT_EQ(Live, std::find(List.begin(), List.end(), Allocation.Buffer) != List.end())
            << Allocation.Size << " bytes: live pool must be the published list, and all of it";
      }
    }
  }

  // The record's option bytes are the stored ones, option 238 set by pin 60.
  void ExpectMergedRecord() const {
    const std::vector<uint8_t> Record = RecordBytes();
    EXPECT_EQ(DriverTest::Record()->LayoutId, kDefaultsId);
    EXPECT_EQ(DriverTest::Record()->UsedLength, 639u);
    EXPECT_EQ(Record[343], 1);
    EXPECT_TRUE(std::equal(Record.begin() + 32, Record.begin() + 343, Stored.begin() + 32));
    EXPECT_TRUE(std::equal(Record.begin() + 344, Record.begin() + 639, Stored.begin() + 344));
  }
  // Defaults, stamped: byte 32 0xFE, option 238 set by pin 60, and none of
  // the stored option bytes.
  void ExpectDefaultsRecord() const {
    const std::vector<uint8_t> Record = RecordBytes();
    EXPECT_EQ(DriverTest::Record()->LayoutId, kStampId);
    EXPECT_EQ(DriverTest::Record()->UsedLength, 639u);
    EXPECT_EQ(Record[32], 0xFE);
    EXPECT_EQ(Record[343], 1);
    EXPECT_EQ(Record[638], 0xFF);  // option 485's default
    EXPECT_EQ(Record[40], 0x01);   // option 7's default, low byte
  }

  // Tokens written by one family hook call after the load.
  size_t FamilyHookTokenCalls() {
    Firmware.PcdCalls.clear();
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), nullptr, 0xD0000002), EFI_SUCCESS);
    return Firmware.PcdCalls.size();
  }

  std::unique_ptr<sim::DebugTool> Tool;
  std::vector<uint8_t> Stored;
};

// ---------------------------------------------------------------------------
// Every pool allocation of a load failing in turn

TEST_F(FaultSweepTest, CleanLoadAllocatesTheListInterfaceOneNodePerBufferThenTheRecord) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ASSERT_EQ(Firmware.Allocations.size(), 5u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[0].Size, 24u);
  EXPECT_EQ(Firmware.Allocations[0].Buffer, Firmware.Find(kHeapListGuid));
  EXPECT_EQ(Firmware.Allocations[1].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[1].Size, 32u + 8);
  EXPECT_EQ(Firmware.Allocations[2].Type, platform::kRuntimeServicesData);
  EXPECT_EQ(Firmware.Allocations[2].Size, 32u + 5);
  EXPECT_EQ(Firmware.Allocations[3].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[3].Size, 32u + 0x201 + 64);
  EXPECT_EQ(Firmware.Allocations[4].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[4].Size, 1663u);
  EXPECT_EQ(Messages(), (std::vector<Message>{kFound}));
  EXPECT_TRUE(ShownCodes().empty());
}

// What failing allocation n (from 1) must lead to, one row per allocation
// of a clean load: the list interface's failure shows the installation's
// code, leaves the list unpublished and is reported; a node's failure shows
// its pool's code and leaves only that buffer out; the record's failure
// ends the entry with EFI_OUT_OF_RESOURCES, silently, and the unloaded
// image leaves its published list behind.
struct AllocationFault {
  EFI_STATUS Status;
  std::vector<uint32_t> Codes;
  std::vector<uint32_t> Listed;
  bool Hook, List;
  std::vector<Message> Messages;
};

const std::vector<AllocationFault> kAllocationFaults = {
    {EFI_SUCCESS,
     {0x70268},
     {kBootBuffer, kRuntimeBuffer, kToolBuffer},
     true,
     false,
     {Assertion(EFI_OUT_OF_RESOURCES), kFound}},
    {EFI_SUCCESS, {0x70180}, {kRuntimeBuffer, kToolBuffer}, true, true, {kFound}},
    {EFI_SUCCESS, {0x70177}, {kBootBuffer, kToolBuffer}, true, true, {kFound}},
    {EFI_SUCCESS, {0x70180}, {kBootBuffer, kRuntimeBuffer}, true, true, {kFound}},
    {EFI_OUT_OF_RESOURCES, {}, {}, false, true, {}},
};

TEST_F(FaultSweepTest, SweepCoversEveryAllocationOfACleanLoad) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Allocations.size(), kAllocationFaults.size());
}

class AllocationSweepTest : public FaultSweepTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(AllocationSweepTest, FailingAllocationEndsAsDocumented) {
  const unsigned Failing = GetParam();
  const AllocationFault &Want = kAllocationFaults[Failing - 1];
  Firmware.FailNthAllocation(Failing);

  EXPECT_EQ(Load(), Want.Status);
  EXPECT_EQ(ShownCodes(), Want.Codes);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), Want.Hook ? 1u : 0u);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), Want.List ? 1u : 0u);
  EXPECT_TRUE(Tool->BreakpointArmed());
  EXPECT_EQ(Messages(), Want.Messages);
  if (Want.Hook) {
    if (!BuildUnderTest::kImage) {  // the module's own lookup: host build only
      EXPECT_EQ(Found({kBootBuffer, kRuntimeBuffer, kToolBuffer}), Want.Listed);
    }
    ExpectMergedRecord();
  } else {
    ExpectOnlyTheListLeftBehind(Want.List);
    EXPECT_TRUE(Firmware.GetVariableCalls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Allocations, AllocationSweepTest,
                         ::testing::Range(1u, static_cast<unsigned>(kAllocationFaults.size()) + 1));

// ---------------------------------------------------------------------------
// Refused installations, failing reads and absent protocols

struct FaultCase {
  const char *Name;
  std::function<void(sim::Firmware &)> Inject;
  EFI_STATUS Status;
  std::vector<uint32_t> Codes;
  std::vector<Message> Messages;
  bool HookInstalled, ListInstalled;
  std::vector<uint32_t> Listed;  // what the module's own lookups find
  bool Merged;                   // the stored record, or defaults
  size_t Reads;                  // GetVariable calls
};

void PrintTo(const FaultCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FaultCaseTest : public FaultSweepTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCaseTest, LoadEndsAsDocumented) {
  const FaultCase &Case = GetParam();
  Case.Inject(Firmware);

  EXPECT_EQ(Load(), Case.Status);
  EXPECT_EQ(ShownCodes(), Case.Codes);
  EXPECT_EQ(Messages(), Case.Messages);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), Case.HookInstalled ? 1u : 0u);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), Case.ListInstalled ? 1u : 0u);
  EXPECT_TRUE(Tool->BreakpointArmed());
  EXPECT_EQ(Firmware.GetVariableCalls.size(), Case.Reads);
  if (EFI_ERROR(Case.Status)) {
    // The image is gone: what it read went through the stored record (the
    // messages above), and of it only the shared list may be left.
    ExpectOnlyTheListLeftBehind(Case.ListInstalled);
    return;
  }
  if (!BuildUnderTest::kImage) {  // the module's own lookup: host build only
    EXPECT_EQ(Found({kBootBuffer, kRuntimeBuffer, kToolBuffer}), Case.Listed);
  }
  ASSERT_NE(Record(), nullptr);
  if (Case.Merged) {
    ExpectMergedRecord();
  } else {
    ExpectDefaultsRecord();
  }
  for (const auto &Read : Firmware.GetVariableCalls) {
    EXPECT_FALSE(Read.AttributesRequested);
  }
}

const std::vector<uint32_t> kAllListed = {kBootBuffer, kRuntimeBuffer, kToolBuffer};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultCaseTest,
    ::testing::Values(
        FaultCase{"NoFault", [](sim::Firmware &) {}, EFI_SUCCESS, {}, {kFound}, true, true, kAllListed, true, 2},
        // The hook protocol's status is the entry's; the unloaded image
        // leaves its shared list published.
        FaultCase{"HookInstallRefused",
                  [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED); },
                  EFI_ACCESS_DENIED,
                  {},
                  {kFound},
                  false,
                  true,
                  {},
                  true,
                  2},
        // Whatever else the firmware refuses on the way out.
        FaultCase{"HookInstallUninstallAndFreeRefused",
                  [](sim::Firmware &F) {
                    F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED);
                    F.RefuseUninstall[sim::GuidText(kHeapListGuid)] = EFI_ACCESS_DENIED;
                    F.RefuseFreePool = EFI_INVALID_PARAMETER;
                  },
                  EFI_ACCESS_DENIED,
                  {},
                  {kFound},
                  false,
                  true,
                  {},
                  true,
                  2},
        FaultCase{"HookInstallOutOfResources",
                  [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_OUT_OF_RESOURCES); },
                  EFI_OUT_OF_RESOURCES,
                  {},
                  {kFound},
                  false,
                  true,
                  {},
                  true,
                  2},
        // The shared list's refusal is shown and reported; the module keeps
        // its own list and the load goes on.
        FaultCase{"ListInstallRefused",
                  [](sim::Firmware &F) { F.Refuse(kHeapListGuid, EFI_OUT_OF_RESOURCES); },
                  EFI_SUCCESS,
                  {0x70268},
                  {Assertion(EFI_OUT_OF_RESOURCES), kFound},
                  true,
                  false,
                  kAllListed,
                  true,
                  2},
        FaultCase{"BothInstallsRefused",
                  [](sim::Firmware &F) {
                    F.Refuse(kHeapListGuid, EFI_INVALID_PARAMETER);
                    F.Refuse(kSettingsHookGuid, EFI_INVALID_PARAMETER);
                  },
                  EFI_INVALID_PARAMETER,
                  {0x70268},
                  {Assertion(EFI_INVALID_PARAMETER), kFound},
                  false,
                  false,
                  {},
                  true,
                  2},
        // A failed first read leaves the size at 0.
        FaultCase{"FirstReadFails",
                  [](sim::Firmware &F) { F.FailGetVariable[1] = EFI_DEVICE_ERROR; },
                  EFI_SUCCESS,
                  {},
                  {{kSizeMessage, {0, 0x67F}}},
                  true,
                  true,
                  kAllListed,
                  false,
                  1},
        FaultCase{"SecondReadFails",
                  [](sim::Firmware &F) { F.FailGetVariable[2] = EFI_DEVICE_ERROR; },
                  EFI_SUCCESS,
                  {},
                  {{kStatusMessage, {EFI_DEVICE_ERROR}}},
                  true,
                  true,
                  kAllListed,
                  false,
                  2},
        FaultCase{"SecondReadFailsAfterWritingPart",
                  [](sim::Firmware &F) {
                    F.FailGetVariable[2] = EFI_SECURITY_VIOLATION;
                    F.PartialWriteOnFailure[2] = 700;
                  },
                  EFI_SUCCESS,
                  {},
                  {{kStatusMessage, {EFI_SECURITY_VIOLATION}}},
                  true,
                  true,
                  kAllListed,
                  false,
                  2},
        // Nothing at load needs the configuration database.
        FaultCase{"NoPcdProtocol",
                  [](sim::Firmware &F) { F.SetPcdProtocolInstalled(false); },
                  EFI_SUCCESS,
                  {},
                  {kFound},
                  true,
                  true,
                  kAllListed,
                  true,
                  2},
        FaultCase{"NoDebugPrintProtocol",
                  [](sim::Firmware &F) { F.SetDebugPrintInstalled(false); },
                  EFI_SUCCESS,
                  {},
                  {},
                  true,
                  true,
                  kAllListed,
                  true,
                  2},
        // The lookup is reported by the HOB-list constructor and again by
        // the shared list's walk, which finds nothing.
        FaultCase{"NoHobList",
                  [](sim::Firmware &F) { F.RemoveHobList(); },
                  EFI_SUCCESS,
                  {},
                  {Assertion(EFI_NOT_FOUND), Assertion(EFI_NOT_FOUND), kFound},
                  true,
                  true,
                  {},
                  true,
                  2}),
    [](const testing::TestParamInfo<FaultCase> &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Faults that show only after the load

TEST_F(FaultSweepTest, FamilyHookWithoutPcdProtocolWritesNoTokenAndLooksAgainLater) {
  Firmware.SetPcdProtocolInstalled(false);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  Firmware.Messages.clear();

  EXPECT_EQ(FamilyHookTokenCalls(), 0u);
  EXPECT_EQ(Messages(), (std::vector<Message>{Assertion(EFI_NOT_FOUND)}));

  // Once the protocol is there the next call finds it and writes all four.
  Firmware.SetPcdProtocolInstalled(true);
  EXPECT_EQ(FamilyHookTokenCalls(), 8u);
}

TEST_F(FaultSweepTest, OptionTableIsServedWhenTheListWasNotPublished) {
  Firmware.Refuse(kHeapListGuid, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  std::vector<uint8_t> Table(2107, 0);
  UINT32 Capacity = 2107;
  OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
  HOOK_DATA Data = {0, &Request};
  EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xFFFFFFFE), EFI_SUCCESS);
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
  // Option 238 is the 211th one-byte option: its entry at 32 + 210 * 4
  // carries the board's value.
  EXPECT_EQ(Table[872], 238);
  EXPECT_EQ(Table[873], 0);
  EXPECT_EQ(Table[875], 1);
  EXPECT_EQ(FamilyHookTokenCalls(), 8u);
}

// ---------------------------------------------------------------------------
// Peers that act the moment an interface appears

// A later module registered for an interface runs as soon as it is
// installed, inside the driver's own call, at the level of its event.
struct Watcher {
  sim::Firmware *Fw;
  EFI_GUID Guid;
  EFI_EVENT Event = nullptr;
  void *Registration = nullptr;
  std::function<void(void *Interface)> OnInterface;
  std::vector<EFI_TPL> Levels;

  void Register(EFI_TPL Level) {
    EFI_BOOT_SERVICES *Bs = Fw->SystemTable()->BootServices;
    ASSERT_EQ(platform::BootService<platform::CreateEventService>(Bs, platform::kCreateEventSlot)(
                  platform::kEventNotifySignal, Level, &Notified, this, &Event),
              platform::kSuccess);
    ASSERT_EQ(platform::BootService<platform::RegisterProtocolNotifyService>(Bs, platform::kRegisterProtocolNotifySlot)(
                  &Guid, Event, &Registration),
              platform::kSuccess);
  }
  static EFIAPI VOID Notified(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<Watcher *>(Context);
    Self->Levels.push_back(Self->Fw->Tpl);
    void *Interface = nullptr;
    while (Self->Fw->SystemTable()->BootServices->LocateProtocol(&Self->Guid, Self->Registration, &Interface) ==
           platform::kSuccess) {
      Self->OnInterface(Interface);
    }
  }
};

TEST_F(FaultSweepTest, HookCallerNotifiedAtInstallationFindsTheLoadedRecord) {
  std::vector<uint8_t> Table(2107, 0);
  size_t TokenCalls = 0;
  Watcher Caller{&Firmware, kSettingsHookGuid};
  Caller.OnInterface = [&](void *Interface) {
    auto *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(Interface);
    UINT32 Capacity = 2107;
    OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
    HOOK_DATA Data = {0, &Request};
    EXPECT_EQ(Hook->InvokeHook(Hook, &Data, 0xFFFFFFFE), EFI_SUCCESS);
    Firmware.PcdCalls.clear();
    EXPECT_EQ(Hook->InvokeHook(Hook, nullptr, 0xD0000002), EFI_SUCCESS);
    TokenCalls = Firmware.PcdCalls.size();
  };
  Caller.Register(platform::kTplCallback);

  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Caller.Levels, (std::vector<EFI_TPL>{platform::kTplCallback}));
  // The record was merged and stamped before the protocol appeared: option
  // 238 (the 211th one-byte entry, at 32 + 210 * 4) carries pin 60.
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
  EXPECT_EQ(Table[872], 238);
  EXPECT_EQ(Table[875], 1);
  EXPECT_EQ(TokenCalls, 8u);
}

TEST_F(FaultSweepTest, ListReaderNotifiedAtInstallationFindsEveryBuffer) {
  std::vector<uint32_t> Handles;
  Watcher Reader{&Firmware, kHeapListGuid};
  Reader.OnInterface = [&](void *Interface) {
    // Walked by the documented layout: the head behind the revision, each
    // node's handle at 20.
    auto *Head = reinterpret_cast<LIST_ENTRY *>(static_cast<uint8_t *>(Interface) + platform::kHeapListHeadOffset);
    for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head && Handles.size() < 8; Link = Link->ForwardLink) {
      uint32_t Handle;
      std::memcpy(&Handle, reinterpret_cast<uint8_t *>(Link) + platform::kHeapNodeHandleOffset, sizeof(Handle));
      Handles.push_back(Handle);
    }
  };
  Reader.Register(platform::kTplNotify);

  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Reader.Levels, (std::vector<EFI_TPL>{platform::kTplNotify}));
  EXPECT_EQ(Handles, (std::vector<uint32_t>{kBootBuffer, kRuntimeBuffer, kToolBuffer}));
}

// A reader notified at the list's installation keeps the interface and the
// nodes it walked. When the entry then fails, whatever the firmware refuses
// on the way out, the image is unloaded: what the reader holds must still be
// live pool outside the image, walk as before, and be what a later driver
// is handed.
struct KeptReaderCase {
  const char *Name;
  std::function<void(sim::Firmware &)> Inject;
  EFI_STATUS Status;
};

void PrintTo(const KeptReaderCase &Case, std::ostream *Out) { *Out << Case.Name; }

class KeptReaderTest : public FaultSweepTest, public ::testing::WithParamInterface<KeptReaderCase> {};

TEST_P(KeptReaderTest, WhatTheReaderKeptOutlivesTheFailedImage) {
  void *Interface = nullptr;
  std::vector<const uint8_t *> Nodes;
  Watcher Reader{&Firmware, kHeapListGuid};
  Reader.OnInterface = [&](void *Given) {
    Interface = Given;
    auto *Head = static_cast<uint8_t *>(Given) + platform::kHeapListHeadOffset;
    for (auto *Link = *reinterpret_cast<uint8_t **>(Head); Link != Head && Nodes.size() < 8;
         Link = *reinterpret_cast<uint8_t **>(Link)) {
      Nodes.push_back(Link);
    }
  };
  Reader.Register(platform::kTplNotify);
  GetParam().Inject(Firmware);

  EXPECT_EQ(Load(), GetParam().Status);
  EXPECT_EQ(Firmware.UnloadedImages, 1u);
  ASSERT_NE(Interface, nullptr);
  ASSERT_EQ(Nodes.size(), 3u);
  ASSERT_TRUE(Firmware.IsLivePool(Interface)) << "the interface the reader holds is not live pool";
  for (const uint8_t *Node : Nodes) {
    ASSERT_TRUE(Firmware.IsLivePool(Node)) << "a node the reader holds is not live pool";
  }
  // Walked again by the documented layout, it is the list the reader saw.
  std::vector<uint32_t> Handles;
  auto *Head = static_cast<uint8_t *>(Interface) + platform::kHeapListHeadOffset;
  for (auto *Link = *reinterpret_cast<uint8_t **>(Head); Link != Head && Handles.size() < 8;
       Link = *reinterpret_cast<uint8_t **>(Link)) {
    EXPECT_EQ(Link, Nodes[Handles.size()]);
    uint32_t Handle;
    std::memcpy(&Handle, Link + platform::kHeapNodeHandleOffset, sizeof(Handle));
    Handles.push_back(Handle);
  }
  EXPECT_EQ(Handles, (std::vector<uint32_t>{kBootBuffer, kRuntimeBuffer, kToolBuffer}));
  // A later driver is handed the same list.
  void *Later = nullptr;
  EXPECT_EQ(
      Firmware.SystemTable()->BootServices->LocateProtocol(const_cast<EFI_GUID *>(&kHeapListGuid), nullptr, &Later),
      EFI_SUCCESS);
  EXPECT_EQ(Later, Interface);
}

INSTANTIATE_TEST_SUITE_P(
    FailedEntries, KeptReaderTest,
    ::testing::Values(KeptReaderCase{"RecordAllocationFails",
                                     [](sim::Firmware &F) {
                                       F.FailPool = [](const sim::PoolAllocation &A, unsigned) {
                                         return A.Size == SETTINGS_RECORD_SIZE;
                                       };
                                     },
                                     EFI_OUT_OF_RESOURCES},
                      KeptReaderCase{"HookInstallRefused",
                                     [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED); },
                                     EFI_ACCESS_DENIED},
                      // Every service the way out could use refuses as well.
                      KeptReaderCase{"HookInstallUninstallAndFreeRefused",
                                     [](sim::Firmware &F) {
                                       F.Refuse(kSettingsHookGuid, EFI_INVALID_PARAMETER);
                                       F.RefuseUninstall[sim::GuidText(kHeapListGuid)] = EFI_ACCESS_DENIED;
                                       F.RefuseFreePool = EFI_INVALID_PARAMETER;
                                     },
                                     EFI_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<KeptReaderCase> &Info) { return std::string(Info.param.Name); });

// Callers at any level: above TPL_NOTIFY the family hook leaves the
// configuration database alone, found before or not; the option table is
// served at every level.
TEST_F(FaultSweepTest, HookCallsAtEveryLevelAfterTheLoad) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_TPL Level : {platform::kTplHighLevel, platform::kTplNotify, platform::kTplCallback,
                        platform::kTplApplication, platform::kTplHighLevel}) {
    Firmware.Tpl = Level;
    std::vector<uint8_t> Table(2107, 0);
    UINT32 Capacity = 2107;
    OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
    HOOK_DATA Data = {0, &Request};
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xFFFFFFFE), EFI_SUCCESS);
    EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV") << Level;
    Firmware.PcdCalls.clear();
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xD0000002), EFI_SUCCESS);
    EXPECT_EQ(Firmware.PcdCalls.size(), Level <= platform::kTplNotify ? 8u : 0u) << Level;
    EXPECT_EQ(Firmware.Tpl, Level);
  }
}

}  // namespace
