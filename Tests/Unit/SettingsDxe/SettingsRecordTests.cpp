// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings record: default image, every load path with its message, and
// the merge. Expected bytes are the documented default image of the test
// side's catalogue (Tests/Common/SettingsCatalogue.json).
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <optional>

#include "DriverFixture.h"
#include "SettingsCatalogue.h"
#include "SettingsRecordOps.h"
#include "Simulator/SuperIo.h"

namespace {

// Runs the driver's load against a simulated firmware and compares the record it leaves, byte by
// byte, with an expected image. A test first arranges the outside world (stored variable, injected
// failure, board pin), then calls Load(), then reads the record, the debug messages and the log of
// variable calls. Whatever should influence the load therefore has to be in place before Load().
// The fixture's TearDown adds checks on variable access after each test, including the
// parameterised ones derived from it.
constexpr size_t kOption238 = oracle::kOffset[oracle::kBoardOption];

// Byte at each offset 32..638 of the documented image; -1 for option 238.
std::vector<int> DocumentedDefaults() {
  // Index 0 of the result is record offset 32. The elements are int so that the -1 marker stays
  // distinct from the byte value 0xFF.
  return std::vector<int>(std::begin(oracle::kDefaultImage), std::end(oracle::kDefaultImage));
}

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  // Little-endian: bytes 7F 02 00 00 give 0x27F, which is 639. The top byte is widened to uint32_t
  // first, because a byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
  return Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 | uint32_t(Bytes[Offset + 3]) << 24;
}

// What every defaults path must leave: stamp, documented image, option 238
// and the bytes the defaults do not write as given.
void ExpectDefaultsRecord(const std::vector<uint8_t> &Record, uint8_t Option238 = 0) {
  // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(Record.size(), SETTINGS_RECORD_SIZE);
  // Defaults paths end with the stamp's identifier, whereas a merged record keeps
  // oracle::kDefaultsId, so this field tells the two outcomes apart.
  EXPECT_EQ(Le32(Record, 0), oracle::kStampId);
  EXPECT_EQ(Le32(Record, 4), 639u);
  const auto Defaults = DocumentedDefaults();
  // 638 - 32 + 1 = 607 bytes, so Offset - 32 stays within the image in the loop below.
  ASSERT_EQ(Defaults.size(), 607u);
  for (size_t Offset = 32; Offset <= 638; Offset++) {
    const int Expected = Defaults[Offset - 32] < 0 ? Option238 : Defaults[Offset - 32];
    EXPECT_EQ(Record[Offset], Expected) << oracle::DescribeOffset(Offset);
  }
  for (size_t Offset = 8; Offset < 32; Offset++) {
    EXPECT_EQ(Record[Offset], 0) << "header offset " << Offset;
  }
  for (size_t Offset = 639; Offset < SETTINGS_RECORD_SIZE; Offset++) {
    EXPECT_EQ(Record[Offset], 0) << "tail offset " << Offset;
  }
}

class SettingsRecordTest : public DriverTest {
 protected:
  void TearDown() override {
    // The driver reads the setup variable and never writes it.
    EXPECT_EQ(Firmware.SetVariableCalls, 0u);
    // Holds for however many reads the test caused, whether one size query or a query and a read.
    for (const auto &Call : Firmware.GetVariableCalls) {
      EXPECT_EQ(Call.Name, kSettingsVariableName);
      EXPECT_TRUE(sim::SameGuid(Call.Guid, kSettingsVariableGuid));
      EXPECT_FALSE(Call.AttributesRequested);
    }
  }
};

TEST_F(SettingsRecordTest, DefaultsWriterLeavesHeaderRestOption238AndTail) {
  HOST_BUILD_ONLY();
  // The 0xAA fill makes each byte the writer skips visible; a zero fill could not tell a skipped
  // byte from a written zero.
  std::vector<uint8_t> Record(SETTINGS_RECORD_SIZE, 0xAA);
  WriteSettingsDefaults(reinterpret_cast<SETTINGS_RECORD *>(Record.data()));
  EXPECT_EQ(Le32(Record, 0), oracle::kDefaultsId);
  EXPECT_EQ(Le32(Record, 4), 639u);
  const auto Defaults = DocumentedDefaults();
  for (size_t Offset = 32; Offset <= 638; Offset++) {
    // The -1 entry means the writer leaves option 238 alone, so the fill must still be there.
    const int Expected = Defaults[Offset - 32] < 0 ? 0xAA : Defaults[Offset - 32];
    EXPECT_EQ(Record[Offset], Expected) << oracle::DescribeOffset(Offset);
  }
  // The first and last byte of each untouched range: 8 to 31 in the header, 639 to 1662 in the
  // tail.
  for (size_t Offset : {8u, 31u, 639u, 1662u}) {
    EXPECT_EQ(Record[Offset], 0xAA) << "offset " << Offset;
  }
}

// One stored size that differs from the record's 1663 bytes, with the size the driver's message
// must then carry.
struct WrongSizeCase {
  const char *Name;
  // No value and 0 are different set-ups: the first stores nothing, the second stores a variable
  // without data. Both are reported as size 0.
  std::optional<size_t> StoredSize;  // none: no variable
  uint64_t ReportedSize;
};

class WrongSizeTest : public SettingsRecordTest, public ::testing::WithParamInterface<WrongSizeCase> {};

TEST_P(WrongSizeTest, GivesDefaultsWithSizeMessage) {
  if (GetParam().StoredSize) {
    StoreSettings(PseudoRandomBytes(*GetParam().StoredSize));
  }
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ExpectDefaultsRecord(RecordBytes());
  const auto Messages = MessagesWithFormat(kSizeMessage);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Level, 0x80000000u);
  // The message carries the size found, then the size wanted: 0x67F is 1663.
  EXPECT_EQ(Messages[0].Args, (std::vector<uint64_t>{GetParam().ReportedSize, 0x67F}));
  EXPECT_EQ(Firmware.GetVariableCalls.size(), 1u);
  // The first call offers a zero-sized buffer to learn the size. A wrong size ends the matter
  // there, hence a single call.
  EXPECT_EQ(Firmware.GetVariableCalls[0].SizeIn, 0u);
}

// 1662 and 1664 sit on either side of the accepted 1663, so a comparison that took a shorter or a
// longer variable would fail here.
INSTANTIATE_TEST_SUITE_P(LoadPaths, WrongSizeTest,
                         ::testing::Values(WrongSizeCase{"Absent", std::nullopt, 0}, WrongSizeCase{"Empty", 0, 0},
                                           WrongSizeCase{"OneShort", 1662, 0x67E},
                                           WrongSizeCase{"OneLong", 1664, 0x680}, WrongSizeCase{"Large", 4096, 0x1000}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SettingsRecordTest, StoredRecordIsMergedOntoDefaults) {
  const auto Stored = PseudoRandomBytes(SETTINGS_RECORD_SIZE);
  StoreSettings(Stored);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Record = RecordBytes();

  // The defaults' identifier survives the merge, not the stamp's.
  EXPECT_EQ(Le32(Record, 0), oracle::kDefaultsId);
  EXPECT_EQ(Le32(Record, 4), 639u);
  // Option 238 is included: no board controller is attached in this test, so the stored byte comes
  // through like the others.
  for (size_t Offset = 32; Offset <= 638; Offset++) {
    EXPECT_EQ(Record[Offset], Stored[Offset]) << oracle::DescribeOffset(Offset);
  }
  // Neither the stored header rest nor the stored tail is kept; the cleared
  // scratch record supplies zeros.
  for (size_t Offset = 8; Offset < 32; Offset++) {
    EXPECT_EQ(Record[Offset], 0) << "offset " << Offset;
  }
  for (size_t Offset = 639; Offset < SETTINGS_RECORD_SIZE; Offset++) {
    EXPECT_EQ(Record[Offset], 0) << "offset " << Offset;
  }

  const auto Found = MessagesWithFormat(kFoundMessage);
  ASSERT_EQ(Found.size(), 1u);
  // The last argument, 0x27F, is the 639 that the record also holds at offset 4.
  EXPECT_EQ(Found[0].Args, (std::vector<uint64_t>{0x52178B22, 0x41E78B2B, 0x27F}));
  ASSERT_EQ(Firmware.GetVariableCalls.size(), 2u);
  // Call 0 was the size query; call 1 offers a buffer for the whole record.
  EXPECT_EQ(Firmware.GetVariableCalls[1].SizeIn, 1663u);
}

TEST_F(SettingsRecordTest, StoredLayoutIdAndUsedLengthHaveNoEffect) {
  auto Stored = PseudoRandomBytes(SETTINGS_RECORD_SIZE);
  StoreSettings(Stored);
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto First = RecordBytes();

  // The second load must start from first-load globals, or it would run on what the first one left
  // behind.
  sim::ResetModuleState();
  sim::Firmware Other;
  Other.MakeCurrent();
  for (size_t Offset = 0; Offset < 8; Offset++) {
    // Flipping all bits guarantees that each of the eight header bytes differs from the first run.
    Stored[Offset] ^= 0xFF;
  }
  Other.SetStoredVariable(kSettingsVariableName, kSettingsVariableGuid, Stored);
  ASSERT_EQ(ImageEntryPoint(Other.ImageHandle(), Other.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(RecordBytes(), First);
  // Other is destroyed when this scope ends, so the fixture's firmware becomes the current one
  // again before that.
  Firmware.MakeCurrent();
}

TEST_F(SettingsRecordTest, FailedSecondReadGivesDefaultsAndDropsWhatItWrote) {
  StoreSettings(PseudoRandomBytes(SETTINGS_RECORD_SIZE));
  // The key is the call number counted from 1: call 1 is the size query, call 2 reads the data.
  Firmware.FailGetVariable[2] = EFI_DEVICE_ERROR;
  // Firmware that fails after writing part of the data.
  Firmware.PartialWriteOnFailure[2] = SETTINGS_RECORD_SIZE;
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ExpectDefaultsRecord(RecordBytes());
  const auto Messages = MessagesWithFormat(kStatusMessage);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Args, (std::vector<uint64_t>{EFI_DEVICE_ERROR}));
  EXPECT_TRUE(MessagesWithFormat(kFoundMessage).empty());
}

TEST_F(SettingsRecordTest, VariableGrowingBetweenReadsGivesDefaults) {
  StoreSettings(PseudoRandomBytes(SETTINGS_RECORD_SIZE));
  // The hook runs before the numbered call is answered, so the query still sees 1663 bytes and the
  // read meets the new variable. 2000 bytes do not fit the 1663 offered, which gives
  // EFI_BUFFER_TOO_SMALL.
  Firmware.BeforeGetVariable = [&](unsigned Number) {
    if (Number == 2) {
      StoreSettings(PseudoRandomBytes(2000, 99));
    }
  };
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ExpectDefaultsRecord(RecordBytes());
  const auto Messages = MessagesWithFormat(kStatusMessage);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Args, (std::vector<uint64_t>{EFI_BUFFER_TOO_SMALL}));
}

TEST_F(SettingsRecordTest, VariableShrinkingBetweenReadsIsNeverUsed) {
  StoreSettings(PseudoRandomBytes(SETTINGS_RECORD_SIZE));
  // Here the second read succeeds, because 1000 bytes fit the buffer. The status alone shows
  // nothing wrong; the returned size has to be compared again, and the size message reports it.
  Firmware.BeforeGetVariable = [&](unsigned Number) {
    if (Number == 2) {
      StoreSettings(PseudoRandomBytes(1000, 77));
    }
  };
  ASSERT_EQ(Load(), EFI_SUCCESS);
  ExpectDefaultsRecord(RecordBytes());
  const auto Messages = MessagesWithFormat(kSizeMessage);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Args, (std::vector<uint64_t>{1000, 0x67F}));
  EXPECT_TRUE(MessagesWithFormat(kFoundMessage).empty());
}

// Option 238 on every load path for every state pin 60 can report; the rest
// of the record is what the same path gives without a controller.
enum class LoadPath { Absent, WrongSize, Merge };
// One combination of load path and pin state, with the value option 238 must end up with.
struct OverrideCase {
  const char *Name;
  LoadPath Path;
  std::optional<sim::PinState> Pin60;  // none: no controller, reads all ones
  int Option238;                       // -1: unchanged by the override
};

class BoardOverrideTest : public SettingsRecordTest, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(BoardOverrideTest, SetsOnlyOption238) {
  auto Stored = PseudoRandomBytes(GetParam().Path == LoadPath::WrongSize ? 1662 : SETTINGS_RECORD_SIZE);
  // A value that is neither 0 nor 1, so that on the merge path an override to either is
  // distinguishable from no override.
  Stored[kOption238] = 0x5C;
  if (GetParam().Path != LoadPath::Absent) {
    StoreSettings(Stored);
  }
  if (GetParam().Pin60) {
    sim::AttachBoardController(Machine, *GetParam().Pin60);
  }
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const auto Record = RecordBytes();

  if (GetParam().Path != LoadPath::Merge) {
    // Without an override the byte stays 0 on a defaults path, the same as an override to 0. The
    // merge cases separate the two through 0x5C.
    ExpectDefaultsRecord(Record, GetParam().Option238 < 0 ? 0 : GetParam().Option238);
    return;
  }
  auto Expected = Stored;
  if (GetParam().Option238 >= 0) {
    // Only this byte may differ from the stored data; the loop below would show an override that
    // touched a neighbour.
    Expected[kOption238] = GetParam().Option238;
  }
  for (size_t Offset = 32; Offset <= 638; Offset++) {
    EXPECT_EQ(Record[Offset], Expected[Offset]) << oracle::DescribeOffset(Offset);
  }
  EXPECT_EQ(Le32(Record, 0), oracle::kDefaultsId);
}

// Output-high is the one pin state that leaves the option as it was, the same result as having no
// controller.
INSTANTIATE_TEST_SUITE_P(
    Pin60, BoardOverrideTest,
    ::testing::Values(OverrideCase{"AbsentInputLow", LoadPath::Absent, sim::PinState::InputLow, 0},
                      OverrideCase{"AbsentInputHigh", LoadPath::Absent, sim::PinState::InputHigh, 1},
                      OverrideCase{"AbsentOutputLow", LoadPath::Absent, sim::PinState::OutputLow, 0},
                      OverrideCase{"AbsentOutputHigh", LoadPath::Absent, sim::PinState::OutputHigh, -1},
                      OverrideCase{"AbsentNoController", LoadPath::Absent, std::nullopt, -1},
                      OverrideCase{"WrongSizeInputLow", LoadPath::WrongSize, sim::PinState::InputLow, 0},
                      OverrideCase{"WrongSizeInputHigh", LoadPath::WrongSize, sim::PinState::InputHigh, 1},
                      OverrideCase{"WrongSizeOutputLow", LoadPath::WrongSize, sim::PinState::OutputLow, 0},
                      OverrideCase{"WrongSizeOutputHigh", LoadPath::WrongSize, sim::PinState::OutputHigh, -1},
                      OverrideCase{"MergeInputLow", LoadPath::Merge, sim::PinState::InputLow, 0},
                      OverrideCase{"MergeInputHigh", LoadPath::Merge, sim::PinState::InputHigh, 1},
                      OverrideCase{"MergeOutputLow", LoadPath::Merge, sim::PinState::OutputLow, 0},
                      OverrideCase{"MergeOutputHigh", LoadPath::Merge, sim::PinState::OutputHigh, -1},
                      OverrideCase{"MergeNoController", LoadPath::Merge, std::nullopt, -1}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
