// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole load under every fault the firmware can hand it: each pool
// allocation failing in turn, each protocol installation refused, the
// settings variable failing at its first or second read, the configuration
// database and debug-print protocols absent, no HOB list. Each outcome is
// checked against the documented behaviour: the entry's status, the
// messages, the error codes shown on the POST ports, what is installed, the
// record, and that the debug tool is still armed and the settings variable
// never written.
//
// This header is the sweep's fixture, a platform with everything a load can
// use, and the checks every outcome shares; each subject has its file:
// FaultSweepAllocationTests.cpp, FaultSweepCaseTests.cpp,
// FaultSweepAfterLoadTests.cpp and FaultSweepPeerTests.cpp.
#pragma once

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

namespace fault_sweep {

using sim::AccessKind;

inline const EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;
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

inline void PrintTo(const Message &M, std::ostream *Out) {
  *Out << '"' << M.Format << "\" with";
  for (uint64_t Arg : M.Args) {
    *Out << " 0x" << std::hex << Arg;
  }
}

inline const Message kFound = {kFoundMessage, {kStampId, kDefaultsId, 0x27F}};
inline Message Assertion(EFI_STATUS Status) { return {kAssertMessage, {Status}}; }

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

}  // namespace fault_sweep
