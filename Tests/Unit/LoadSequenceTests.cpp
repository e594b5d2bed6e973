// The load sequence: constructors, processor gate, record allocation and
// the hook protocol's installation.
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace {

// Runs whole driver loads against the simulated firmware and checks what each leaves behind:
// status, record, hook protocol, variable reads and messages. Two parameterised suites feed in
// processor signatures, one set that must be accepted and one that must be passed over. The single
// tests inject a fault, or none, before the load. Every suite derives from this fixture, so its
// TearDown also checks after each test that the load wrote no variable.
class LoadSequenceTest : public DriverTest {
 protected:
  void TearDown() override { EXPECT_EQ(Firmware.SetVariableCalls, 0u); }
  size_t RecordAllocations() const {
    size_t Count = 0;
    for (const auto &Allocation : Firmware.Allocations) {
      // The comparison adds 0 or 1, and size and pool type must both match, so a record taken from
      // another pool type is not counted.
      Count += Allocation.Size == SETTINGS_RECORD_SIZE && Allocation.Type == EfiBootServicesData;
    }
    return Count;
  }
};

// Each value must pass the gate once its ignored bits are dropped: 0xF083FF10 & 0x0FFF0F00 =
// 0x00830F00, and 0xF087FFFF gives 0x00870F00.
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

// A processor that fails the gate is not an error: the entry still returns success, but stops
// before it allocates the record or reads the settings variable.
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
  // Picks the failing allocation by size, not by position, so the test holds however many other
  // allocations come first.
  Firmware.FailPool = [](const sim::PoolAllocation &Allocation, unsigned) {
    return Allocation.Size == SETTINGS_RECORD_SIZE;
  };
  EXPECT_EQ(Load(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
  EXPECT_TRUE(Firmware.GetVariableCalls.empty());
  EXPECT_TRUE(Firmware.Messages.empty());
}

TEST_F(LoadSequenceTest, RefusedInstallationIsReturnedAndKeepsTheRecord) {
  Firmware.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED);
  EXPECT_EQ(Load(), EFI_ACCESS_DENIED);
  // The record already carries its stamp here, which shows that it is filled before the hook
  // protocol is installed.
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(Record()->LayoutId, 0x52178B22u);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), 0u);
}

TEST_F(LoadSequenceTest, MissingHobListIsReportedAndLoadGoesOn) {
  Firmware.RemoveHobList();
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Asserts = MessagesWithFormat(kAssertMessage);
  // Guards the Asserts[0] accesses below. Only the first report is checked, because more than one
  // lookup in a load can report the missing list.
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
