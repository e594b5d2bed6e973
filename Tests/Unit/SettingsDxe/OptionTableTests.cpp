// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "$INV" option table: positions, type bytes, capacities and the
// caller's bytes that must survive.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, platform::kHookIdOptionTable), EFI_SUCCESS);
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

// The whole buffer, byte for byte, as the layout gives it from the test
// side's catalogue: header, the entries width by width in id order with the
// caller's upper type bits kept, the end marker and the caller's tail.
TEST_F(OptionTableTest, TableIsByteForByteWhatTheLayoutGives) {
  constexpr size_t kSize = 2200;
  constexpr uint8_t kFill = 0xA5;
  std::vector<uint8_t> Want(kSize, kFill);
  const uint8_t Header[8] = {'$', 'I', 'N', 'V', 1, 0, 0, 0};
  std::copy(std::begin(Header), std::end(Header), Want.begin());
  size_t At = 32;
  for (const unsigned Code : {0u, 1u, 2u, 3u}) {
    for (unsigned Id = 0; Id < oracle::kOptionCount; Id++) {
      if (oracle::kWidth[Id] != 1u << Code) {
        continue;
      }
      Want[At] = static_cast<uint8_t>(Id);
      Want[At + 1] = static_cast<uint8_t>(Id >> 8);
      Want[At + 2] = static_cast<uint8_t>((kFill & 0xFC) | Code);
      std::copy_n(Record.begin() + oracle::kOffset[Id], oracle::kWidth[Id],
                  Want.begin() + static_cast<ptrdiff_t>(At + 3));
      At += 3 + oracle::kWidth[Id];
    }
  }
  Want[At] = Want[At + 1] = 0xFF;
  ASSERT_EQ(At + 2, kWritten);

  uint32_t Capacity = kCapacity;
  const auto Table = Export(Capacity, kSize, kFill);
  EXPECT_EQ(Capacity, kCapacity);
  for (size_t Offset = 0; Offset < kSize; Offset++) {
    ASSERT_EQ(Table[Offset], Want[Offset]) << "table byte " << Offset;
  }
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

// A request is answered in this order: no capacity to read is refused; a
// capacity below 2107 is raised to it and nothing else is done, so a caller
// may ask for the size with no buffer at all; only then is a missing buffer
// refused. A refusal writes nothing.
TEST_F(OptionTableTest, RequestsWithMissingPointersAreAnsweredInOrder) {
  constexpr size_t kSize = 4096;
  constexpr uint8_t kFill = 0x77;
  for (bool HasBuffer : {false, true}) {
    for (bool HasSize : {false, true}) {
      for (uint32_t Given : {0u, 16u, 2106u, 2107u, 4096u}) {
        SCOPED_TRACE(testing::Message() << (HasBuffer ? "buffer" : "NULL buffer") << ", "
                                        << (HasSize ? "capacity " + std::to_string(Given) : "NULL capacity"));
        const bool Small = Given < kCapacity;
        const bool Written = HasBuffer && HasSize && !Small;
        std::vector<uint8_t> Buffer(kSize, kFill);
        uint32_t Capacity = Given;
        OPTION_TABLE_REQUEST Request{HasBuffer ? Buffer.data() : nullptr, HasSize ? &Capacity : nullptr};
        HOOK_DATA Data{0, &Request};
        EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, platform::kHookIdOptionTable), EFI_SUCCESS);
        EXPECT_EQ(Capacity, HasSize && Small ? kCapacity : Given);
        if (Written) {
          EXPECT_EQ(std::string(Buffer.begin(), Buffer.begin() + 4), "$INV");
          EXPECT_EQ(Buffer[kWritten - 1], 0xFF);
          EXPECT_EQ(std::vector<uint8_t>(Buffer.begin() + kWritten, Buffer.end()),
                    std::vector<uint8_t>(kSize - kWritten, kFill));
        } else {
          EXPECT_EQ(Buffer, std::vector<uint8_t>(kSize, kFill));
        }
        if (BuildUnderTest::kImage) {
          continue;  // the result is the handler's own: host build only
        }
        Capacity = Given;
        std::fill(Buffer.begin(), Buffer.end(), kFill);
        EXPECT_EQ(OptionTableHook(HookProtocol(), &Data, mSettingsRecord), Written ? TRUE : FALSE);
        EXPECT_EQ(Capacity, HasSize && Small ? kCapacity : Given);
      }
    }
  }
}

TEST_F(OptionTableTest, MissingHookDataOrRequestIsRefusedWithoutWriting) {
  HOST_BUILD_ONLY();
  HOOK_DATA NoParams{0, nullptr};
  EXPECT_FALSE(OptionTableHook(nullptr, nullptr, mSettingsRecord));
  EXPECT_FALSE(OptionTableHook(nullptr, &NoParams, mSettingsRecord));
}

}  // namespace
