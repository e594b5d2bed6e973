// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "$INV" option table: positions, type bytes, capacities and the
// caller's bytes that must survive.
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "OptionTableHook.h"
#include "SettingsCatalogue.h"

namespace {

constexpr uint32_t kCapacity = 2107;
constexpr size_t kWritten = 2098;

class OptionTableTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    StoreSettings(PseudoRandomBytes(SETTINGS_RECORD_SIZE, 4242));
    ASSERT_EQ(Load(), EFI_SUCCESS);
    Record = RecordBytes();
  }
  // Runs the hook through the protocol with a buffer of Size bytes of Fill.
  std::vector<uint8_t> Export(uint32_t &Capacity, size_t Size, uint8_t Fill) {
    std::vector<uint8_t> Buffer(Size, Fill);
    OPTION_TABLE_REQUEST Request{Buffer.data(), &Capacity};
    HOOK_DATA Data{0, &Request};
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, HOOK_ID_OPTION_TABLE), EFI_SUCCESS);
    return Buffer;
  }
  static uint32_t Le(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
    uint32_t Value = 0;
    for (size_t Index = 0; Index < Width; Index++) {
      Value |= uint32_t(Bytes[Offset + Index]) << (8 * Index);
    }
    return Value;
  }
  std::vector<uint8_t> Record;
};

TEST_F(OptionTableTest, SmallCapacityIsRaisedAndBufferUntouched) {
  for (uint32_t Given : {0u, 1u, 2098u, 2106u}) {
    uint32_t Capacity = Given;
    const auto Buffer = Export(Capacity, 2200, 0xA5);
    EXPECT_EQ(Capacity, kCapacity) << Given;
    EXPECT_EQ(Buffer, std::vector<uint8_t>(2200, 0xA5)) << Given;
  }
}

struct Landmark {
  size_t Position;
  uint16_t OptionId;
  uint8_t WidthCode;
  size_t RecordOffset;
};

// First and last entries of each list, and the end marker's place.
const Landmark kLandmarks[] = {
    {32, 0, 0, 33},     {36, 1, 0, 34},      {1788, 485, 0, 638}, {1792, 12, 1, 48},
    {1797, 86, 1, 171}, {1832, 287, 1, 418}, {1837, 7, 2, 40},    {2089, 309, 2, 459},
};

TEST_F(OptionTableTest, EntriesSitWhereTheLayoutPutsThem) {
  uint32_t Capacity = kCapacity;
  const auto Table = Export(Capacity, kCapacity, 0x00);
  EXPECT_EQ(Capacity, kCapacity);
  EXPECT_EQ(Le(Table, 0, 4), 0x564E4924u);
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
  EXPECT_EQ(Le(Table, 4, 4), 1u);
  for (const auto &Mark : kLandmarks) {
    SCOPED_TRACE(Mark.Position);
    EXPECT_EQ(Le(Table, Mark.Position, 2), Mark.OptionId);
    EXPECT_EQ(Table[Mark.Position + 2], Mark.WidthCode);
    const size_t Width = size_t(1) << Mark.WidthCode;
    EXPECT_EQ(Le(Table, Mark.Position + 3, Width), Le(Record, Mark.RecordOffset, Width));
  }
  EXPECT_EQ(Le(Table, 2096, 2), 0xFFFFu);
}

TEST_F(OptionTableTest, EveryOptionAppearsOnceWithItsRecordValue) {
  uint32_t Capacity = 0xFFFFFFFFu;
  const auto Table = Export(Capacity, 4096, 0x00);
  EXPECT_EQ(Capacity, 0xFFFFFFFFu);
  std::vector<int> Seen(486, 0);
  size_t Position = 32;
  size_t Counts[4] = {};
  while (Le(Table, Position, 2) != 0xFFFF) {
    const uint16_t Id = Le(Table, Position, 2);
    const uint8_t Code = Table[Position + 2] & 3;
    ASSERT_LT(Id, oracle::kOptionCount);
    // The test side's catalogue, not the driver's, says how wide each option is.
    const size_t Width = oracle::kWidth[Id];
    const std::string Option = "option " + std::to_string(Id) + ", " + std::to_string(8 * Width) + "-bit";
    ASSERT_EQ(size_t(1) << Code, Width) << Option << " exported with width code " << int(Code);
    EXPECT_EQ(Le(Table, Position + 3, Width), Le(Record, oracle::kOffset[Id], Width)) << Option;
    Seen[Id]++;
    Counts[Code]++;
    Position += 3 + Width;
  }
  EXPECT_EQ(Position, 2096u);
  EXPECT_EQ(std::vector<int>(486, 1), Seen);
  EXPECT_EQ(Counts[0], 440u);
  EXPECT_EQ(Counts[1], 9u);
  EXPECT_EQ(Counts[2], 37u);
  EXPECT_EQ(Counts[3], 0u);
  // Bytes past the table are the caller's.
  EXPECT_EQ(Table[2098], 0);
}

TEST_F(OptionTableTest, CallerBytesSurviveInHeaderTypeAndTail) {
  uint32_t Capacity = kCapacity;
  const auto Table = Export(Capacity, kCapacity, 0xFF);
  for (size_t Offset = 8; Offset < 32; Offset++) {
    EXPECT_EQ(Table[Offset], 0xFF) << Offset;
  }
  EXPECT_EQ(Table[32 + 2], 0xFC);
  EXPECT_EQ(Table[1792 + 2], 0xFD);
  EXPECT_EQ(Table[1837 + 2], 0xFE);
  for (size_t Offset = kWritten; Offset < kCapacity; Offset++) {
    EXPECT_EQ(Table[Offset], 0xFF) << Offset;
  }
}

TEST_F(OptionTableTest, MissingPointersAreRefusedWithoutWriting) {
  HOST_BUILD_ONLY();
  std::vector<uint8_t> Buffer(kCapacity, 0x77);
  uint32_t Capacity = 5;
  OPTION_TABLE_REQUEST NoBuffer{nullptr, &Capacity};
  OPTION_TABLE_REQUEST NoSize{Buffer.data(), nullptr};
  HOOK_DATA NoParams{0, nullptr};
  HOOK_DATA WithNoBuffer{0, &NoBuffer};
  HOOK_DATA WithNoSize{0, &NoSize};
  EXPECT_FALSE(OptionTableHook(nullptr, nullptr, mSettingsRecord));
  EXPECT_FALSE(OptionTableHook(nullptr, &NoParams, mSettingsRecord));
  EXPECT_FALSE(OptionTableHook(nullptr, &WithNoBuffer, mSettingsRecord));
  EXPECT_FALSE(OptionTableHook(nullptr, &WithNoSize, mSettingsRecord));
  EXPECT_EQ(Capacity, 5u);
  EXPECT_EQ(Buffer, std::vector<uint8_t>(kCapacity, 0x77));
}

}  // namespace
