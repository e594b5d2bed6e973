// SPDX-License-Identifier: BSD-2-Clause-Patent
// The load sequence: constructors, processor gate, record allocation and
// the hook protocol's installation.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <functional>

#include "DriverFixture.h"
#include "Simulator/Platform/PlatformValues.h"

namespace {

class LoadSequenceTest : public DriverTest {
 protected:
  void TearDown() override { EXPECT_EQ(Firmware.SetVariableCalls, 0u); }
  size_t RecordAllocations() const {
    size_t Count = 0;
    for (const auto &Allocation : Firmware.Allocations) {
      Count += Allocation.Size == SETTINGS_RECORD_SIZE && Allocation.Type == platform::kBootServicesData;
    }
    return Count;
  }
};

class SupportedSignatureTest : public LoadSequenceTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SupportedSignatureTest, InstallsHookOverLoadedRecord) {
  ASSERT_EQ(Load(GetParam()), EFI_SUCCESS);
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->LayoutId, 0x52178B22u);
  EXPECT_EQ(RecordAllocations(), 1u);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 1u);
  if (BuildUnderTest::kImage) {
    return;  // the rest reads the driver's globals: host build only
  }
  EXPECT_EQ(Record(), mSettingsRecord);
  EXPECT_EQ(HookProtocol(), &mSettingsHookProtocol);
  EXPECT_EQ(HookProtocol()->InvokeHook, &InvokeHook);
  EXPECT_EQ(gImageHandle, ImageHandle());
  EXPECT_EQ(gST, SystemTable());
  EXPECT_EQ(gBS, SystemTable()->BootServices);
  EXPECT_EQ(gRT, SystemTable()->RuntimeServices);
}

// Stepping, base model and the reserved bits 15..12 and 31..28 are masked.
INSTANTIATE_TEST_SUITE_P(MaskedBits, SupportedSignatureTest,
                         ::testing::Values(0x00830F00u, 0x00830FFFu, 0xF083FF10u, 0x00870F00u, 0x00870F5Au,
                                           0xF087FFFFu));

class UnsupportedSignatureTest : public LoadSequenceTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnsupportedSignatureTest, SucceedsWithoutRecordOrHook) {
  ASSERT_EQ(Load(GetParam()), EFI_SUCCESS);
  EXPECT_EQ(Record(), nullptr);
  EXPECT_EQ(RecordAllocations(), 0u);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
  EXPECT_TRUE(Firmware.GetVariableCalls.empty());
}

// Extended model neither 3 nor 7, base family not 0xF, other families.
INSTANTIATE_TEST_SUITE_P(OtherProcessors, UnsupportedSignatureTest,
                         ::testing::Values(0x00810F00u, 0x00840F00u, 0x00880F00u, 0x00830E00u, 0x00930F00u, 0u));

TEST_F(LoadSequenceTest, AllocationFailureInstallsAndPrintsNothing) {
  Firmware.FailPool = [](const sim::PoolAllocation &Allocation, unsigned) {
    return Allocation.Size == SETTINGS_RECORD_SIZE;
  };
  EXPECT_EQ(Load(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
  EXPECT_TRUE(Firmware.GetVariableCalls.empty());
  EXPECT_TRUE(Firmware.Messages.empty());
}

// A failed entry makes the firmware unload the image. Nothing another
// driver can hold may point into it or into freed pool: the shared buffer
// list it built lives in pool and stays published, the record (which no one
// else reached) is given back. An image that adopted an earlier driver's
// list leaves that list alone. A later driver of the same boot then loads
// normally and adopts whichever list is published.
struct FailedLoadCase {
  const char *Name;
  std::function<void(sim::Firmware &)> Inject;
  EFI_STATUS Status;
  bool Adopter;
  bool Published = true;  // the image's own list, when it is no adopter
};

void PrintTo(const FailedLoadCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FailedLoadTest : public LoadSequenceTest, public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(FailedLoadTest, UnloadedImageLeavesNoPointerIntoItself) {
  const FailedLoadCase &Case = GetParam();
  sim::HobListBuilder Hobs;
  Hobs.HeapBuffer(0x11, {1, 2, 3}, 4).HeapBuffer(0x22, {4, 5}, 8);
  Firmware.InstallHobList(Hobs);
  // An earlier driver's list, laid out as the protocol is: Revision, then
  // the head of an empty list.
  struct {
    uint64_t Revision;
    LIST_ENTRY Head;
  } Earlier{1, {&Earlier.Head, &Earlier.Head}};
  if (Case.Adopter) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Firmware.Install(&Handle, platform::kHeapListProtocolGuid, &Earlier), EFI_SUCCESS);
  }
  Case.Inject(Firmware);

  EXPECT_EQ(Load(), Case.Status);
  EXPECT_EQ(Firmware.UnloadedImages, 1u);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
  EXPECT_EQ(Firmware.UninstallCalls, 0u);
  void *const List = Firmware.Find(platform::kHeapListProtocolGuid);
  for (const auto &Allocation : Firmware.Allocations) {
    const bool Live = Allocation.Buffer != nullptr && Firmware.IsLivePool(Allocation.Buffer);
    if (Allocation.Size == SETTINGS_RECORD_SIZE) {
      EXPECT_FALSE(Live) << "the record is still allocated";
    } else {
      EXPECT_TRUE(Live) << Allocation.Size << " bytes of the shared list were given back";
    }
  }
  if (Case.Adopter) {
    EXPECT_EQ(Firmware.Count(platform::kHeapListProtocolGuid), 1u);
    EXPECT_EQ(List, &Earlier);
    EXPECT_EQ(Earlier.Head.ForwardLink, &Earlier.Head);
    EXPECT_EQ(Earlier.Head.BackLink, &Earlier.Head);
  } else if (Case.Published) {
    ASSERT_EQ(Firmware.Count(platform::kHeapListProtocolGuid), 1u);
    EXPECT_TRUE(Firmware.IsLivePool(List));
  } else {
    EXPECT_EQ(Firmware.Count(platform::kHeapListProtocolGuid), 0u);
  }

  // The next image of the boot, on a firmware that no longer refuses.
  Firmware.FailPool = nullptr;
  Firmware.RefuseInstall.clear();
  sim::ResetModuleState();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 1u);
  EXPECT_EQ(Firmware.Count(platform::kHeapListProtocolGuid), 1u);
  if (List != nullptr) {
    EXPECT_EQ(Firmware.Find(platform::kHeapListProtocolGuid), List) << "the published list is adopted";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedLoadTest,
    ::testing::Values(FailedLoadCase{"RecordAllocationFails",
                                     [](sim::Firmware &F) {
                                       F.FailPool = [](const sim::PoolAllocation &A, unsigned) {
                                         return A.Size == SETTINGS_RECORD_SIZE;
                                       };
                                     },
                                     EFI_OUT_OF_RESOURCES, false},
                      FailedLoadCase{"HookInstallRefused",
                                     [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED); },
                                     EFI_ACCESS_DENIED, false},
                      // The list was never published: nobody else holds it.
                      FailedLoadCase{"BothInstallsRefused",
                                     [](sim::Firmware &F) {
                                       F.Refuse(kSettingsHookGuid, EFI_INVALID_PARAMETER);
                                       F.Refuse(platform::kHeapListProtocolGuid, EFI_INVALID_PARAMETER);
                                     },
                                     EFI_INVALID_PARAMETER, false, false},
                      FailedLoadCase{"AdopterHookInstallRefused",
                                     [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_OUT_OF_RESOURCES); },
                                     EFI_OUT_OF_RESOURCES, true},
                      FailedLoadCase{"AdopterRecordAllocationFails",
                                     [](sim::Firmware &F) {
                                       F.FailPool = [](const sim::PoolAllocation &A, unsigned) {
                                         return A.Size == SETTINGS_RECORD_SIZE;
                                       };
                                     },
                                     EFI_OUT_OF_RESOURCES, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The entry alone, with no unload after it, so that the driver's globals
// are as the refused installation left them: the record pointer NULL, the
// record given back.
TEST_F(LoadSequenceTest, RefusedInstallationLeavesNoRecordPointer) {
  HOST_BUILD_ONLY();
  for (EFI_STATUS Refusal : {EFI_ACCESS_DENIED, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    SCOPED_TRACE(testing::Message() << std::hex << Refusal);
    sim::ResetModuleState();
    Firmware.RefuseInstall.clear();
    Firmware.Refuse(kSettingsHookGuid, Refusal);
    const size_t Before = Firmware.Allocations.size();
    Machine.SetSignature(kSignatureA);
    EXPECT_EQ(Build.Entry(ImageHandle(), SystemTable()), Refusal);
    EXPECT_EQ(mSettingsRecord, nullptr);
    size_t Records = 0;
    for (size_t Index = Before; Index < Firmware.Allocations.size(); Index++) {
      const sim::PoolAllocation &Allocation = Firmware.Allocations[Index];
      if (Allocation.Size == SETTINGS_RECORD_SIZE) {
        Records++;
        EXPECT_FALSE(Firmware.IsLivePool(Allocation.Buffer)) << "the record is still allocated";
      }
    }
    EXPECT_EQ(Records, 1u);
    EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
  }
}

TEST_F(LoadSequenceTest, MissingHobListIsReportedAndLoadGoesOn) {
  Firmware.RemoveHobList();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Asserts = MessagesWithFormat(kAssertMessage);
  ASSERT_FALSE(Asserts.empty());
  EXPECT_EQ(Asserts[0].Level, 0x80000000u);
  EXPECT_EQ(Asserts[0].Args, (std::vector<uint64_t>{EFI_NOT_FOUND}));
  EXPECT_EQ(Asserts[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 1u);
}

TEST_F(LoadSequenceTest, HobListPresentGivesNoAssertion) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_TRUE(MessagesWithFormat(kAssertMessage).empty());
}

}  // namespace
