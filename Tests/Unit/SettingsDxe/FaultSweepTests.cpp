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
#include "Tests/Common/PlatformValues.h"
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

  // After a failed entry the firmware has unloaded the image, which gave
  // back every pool block it took and left only what it did not own.
  void ExpectNothingLeftBehind() const {
    EXPECT_EQ(Firmware.UnloadedImages, 1u);
    for (const auto &Allocation : Firmware.Allocations) {
      EXPECT_FALSE(Allocation.Buffer != nullptr && Firmware.IsLivePool(Allocation.Buffer))
          << Allocation.Size << " bytes still allocated";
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

TEST_F(FaultSweepTest, CleanLoadAllocatesOneNodePerBufferThenTheRecord) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ASSERT_EQ(Firmware.Allocations.size(), 4u);
  EXPECT_EQ(Firmware.Allocations[0].Type, EfiBootServicesData);
  EXPECT_EQ(Firmware.Allocations[0].Size, 32u + 8);
  EXPECT_EQ(Firmware.Allocations[1].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Firmware.Allocations[1].Size, 32u + 5);
  EXPECT_EQ(Firmware.Allocations[2].Type, EfiBootServicesData);
  EXPECT_EQ(Firmware.Allocations[2].Size, 32u + 0x201 + 64);
  EXPECT_EQ(Firmware.Allocations[3].Type, EfiBootServicesData);
  EXPECT_EQ(Firmware.Allocations[3].Size, 1663u);
  EXPECT_EQ(Messages(), (std::vector<Message>{kFound}));
  EXPECT_TRUE(ShownCodes().empty());
}

// What failing allocation n (from 1) must lead to, one row per allocation
// of a clean load: a node's failure shows its pool's code and leaves only
// that buffer out; the record's failure ends the entry with
// EFI_OUT_OF_RESOURCES, silently, and the image, unloaded, takes its list
// back.
struct AllocationFault {
  EFI_STATUS Status;
  std::vector<uint32_t> Codes;
  std::vector<uint32_t> Listed;
  bool Hook;
};

const std::vector<AllocationFault> kAllocationFaults = {
    {EFI_SUCCESS, {0x70180}, {kRuntimeBuffer, kToolBuffer}, true},
    {EFI_SUCCESS, {0x70177}, {kBootBuffer, kToolBuffer}, true},
    {EFI_SUCCESS, {0x70180}, {kBootBuffer, kRuntimeBuffer}, true},
    {EFI_OUT_OF_RESOURCES, {}, {}, false},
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
  EXPECT_TRUE(Tool->BreakpointArmed());
  if (Want.Hook) {
    EXPECT_EQ(Firmware.Count(kHeapListGuid), 1u);
    if (!BuildUnderTest::kImage) {  // the module's own lookup: host build only
      EXPECT_EQ(Found({kBootBuffer, kRuntimeBuffer, kToolBuffer}), Want.Listed);
    }
    EXPECT_EQ(Messages(), (std::vector<Message>{kFound}));
    ExpectMergedRecord();
  } else {
    EXPECT_EQ(Firmware.Count(kHeapListGuid), 0u);
    ExpectNothingLeftBehind();
    EXPECT_TRUE(Messages().empty());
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
    // messages above), and nothing of it may be left.
    ExpectNothingLeftBehind();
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
        // takes its shared list back.
        FaultCase{"HookInstallRefused",
                  [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED); },
                  EFI_ACCESS_DENIED,
                  {},
                  {kFound},
                  false,
                  false,
                  {},
                  true,
                  2},
        FaultCase{"HookInstallOutOfResources",
                  [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_OUT_OF_RESOURCES); },
                  EFI_OUT_OF_RESOURCES,
                  {},
                  {kFound},
                  false,
                  false,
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

// Callers at any level: above TPL_NOTIFY the family hook waits for a call
// at a lower level to find the configuration database; the option table is
// served at every level.
TEST_F(FaultSweepTest, HookCallsAtEveryLevelAfterTheLoad) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  bool Found = false;  // whether a call has found the configuration database
  for (EFI_TPL Level : {platform::kTplHighLevel, platform::kTplNotify, platform::kTplCallback,
                        platform::kTplApplication, platform::kTplHighLevel}) {
    Firmware.Tpl = Level;
    std::vector<uint8_t> Table(2107, 0);
    UINT32 Capacity = 2107;
    OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
    HOOK_DATA Data = {0, &Request};
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xFFFFFFFE), EFI_SUCCESS);
    EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV") << Level;
    Found = Found || Level <= platform::kTplNotify;
    Firmware.PcdCalls.clear();
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xD0000002), EFI_SUCCESS);
    EXPECT_EQ(Firmware.PcdCalls.size(), Found ? 8u : 0u) << Level;
    EXPECT_EQ(Firmware.Tpl, Level);
  }
}

}  // namespace
