// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list against a damaged hand-off block: every byte of the
// block's headers flipped in turn, and what the list then holds. The
// fixture is written out field by field from the documents, not from the
// driver's headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "HeapList/HeapListLibrary.h"
#include "SimFixture.h"
#include "Simulator/Platform/PlatformValues.h"

namespace {

// One heap buffer in a GUID hand-off block, then the end of the list.
constexpr uint8_t kHobList[] = {
    // EFI_HOB_GENERIC_HEADER
    0x04, 0x00,              // 0  HobType: GUID extension
    0x30, 0x00,              // 2  HobLength: 48 = 24 + 16 header + 8 data
    0x00, 0x00, 0x00, 0x00,  // 4  Reserved
    // 8  Name: D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C, the heap buffer blocks
    0x1A, 0x16, 0x7D, 0xD9, 0xCD, 0x16, 0xDA, 0x4A, 0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C,
    // HEAP_BUFFER_HEADER
    'H', 'E', 'A', 'P',      // 24 Signature
    0x14, 0xA0, 0x00, 0x00,  // 28 Handle 0xA014
    0x08, 0x00, 0x00, 0x00,  // 32 Size 8
    0x04,                    // 36 PoolKind: not 8, so boot-services pool
    0x01,                    // 37 State: listed
    0x5A, 0xA5,              // 38 not interpreted, carried along
    // 40 data
    0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
    // 48 EFI_HOB_GENERIC_HEADER of the end of the list
    0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr size_t kHeaderBytes = 40;  // generic header, name, buffer header
constexpr size_t kBufferHeader = 24;
constexpr size_t kData = 40;

constexpr EFI_GUID kHobListGuid = platform::kHobListGuid;
constexpr EFI_GUID kListProtocolGuid = platform::kHeapListProtocolGuid;
constexpr EFI_MEMORY_TYPE kBootServicesData = platform::kBootServicesData;
constexpr uint32_t kFound = platform::kLocateBufferFound, kNotFound = platform::kLocateBufferNotFound;

enum class Flipped { Listed, Left };

// What each header field does when one of its bytes is flipped.
struct Field {
  size_t Offset, Width;
  const char *Name;
  Flipped Outcome;
  const char *Why;
};
const Field kFields[] = {
    {0, 2, "HobType", Flipped::Left, "no longer a GUID block"},
    {2, 1, "HobLength low byte", Flipped::Left, "207 is off the 8-byte alignment: the walk ends there"},
    {3, 1, "HobLength high byte", Flipped::Listed, "0xFF30 holds the buffer; the walk steps on to an end block"},
    {4, 4, "Reserved", Flipped::Listed, "not read"},
    {8, 16, "Name", Flipped::Left, "a block of another name"},
    {24, 4, "Signature", Flipped::Left, "not HEAP"},
    {28, 4, "Handle", Flipped::Listed, "listed under the flipped handle"},
    {32, 1, "Size low byte", Flipped::Left, "247 data bytes do not fit in the block"},
    {33, 3, "Size high bytes", Flipped::Left, "far more data than the block holds"},
    {36, 1, "PoolKind", Flipped::Listed, "0xFB is still boot pool"},
    {37, 1, "State", Flipped::Left, "only State 1 is listed"},
    {38, 2, "not interpreted", Flipped::Listed, "carried along in the node's header copy"},
};

const Field &FieldAt(size_t Offset) {
  for (const auto &F : kFields) {
    if (Offset >= F.Offset && Offset < F.Offset + F.Width) {
      return F;
    }
  }
  ADD_FAILURE() << "no field at byte " << Offset;
  return kFields[0];
}

uint32_t Le32(const uint8_t *At) { return At[0] | At[1] << 8 | At[2] << 16 | static_cast<uint32_t>(At[3]) << 24; }

struct Node {
  std::vector<uint8_t> Header, Data;
  const uint8_t *DataAddress;
};

class HeapListBlockFlipTest : public SimTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // The list in an arena whose remaining bytes are end blocks, so that a
  // flipped length sends the walk to an end rather than off the arena.
  void InstallHobList(const std::vector<uint8_t> &Bytes) {
    Arena.assign(0x10000 + Bytes.size() + 8, 0);
    std::memcpy(Arena.data(), Bytes.data(), Bytes.size());
    for (size_t At = Bytes.size(); At + 8 <= Arena.size(); At += 8) {
      std::memcpy(&Arena[At], &kHobList[48], 8);
    }
    Firmware.SetConfigurationTable(kHobListGuid, Arena.data());
  }

  // The published list read at the offsets other drivers use: ListHead at
  // 8 of the interface, a node's header at 16 and its data at 32.
  std::vector<Node> Listed() const {
    std::vector<Node> Nodes;
    const auto *Interface = static_cast<const uint8_t *>(Firmware.Find(kListProtocolGuid));
    if (Interface == nullptr) {
      ADD_FAILURE() << "no shared buffer list protocol";
      return Nodes;
    }
    const uint8_t *Head = Interface + 8;
    for (const uint8_t *At = *reinterpret_cast<const uint8_t *const *>(Head); At != Head && Nodes.size() < 8;
         At = *reinterpret_cast<const uint8_t *const *>(At)) {
      const uint32_t Size = Le32(At + 24);
      Nodes.push_back({{At + 16, At + 32}, {At + 32, At + 32 + Size}, At + 32});
    }
    return Nodes;
  }

  std::vector<uint8_t> Arena;
};

TEST_P(HeapListBlockFlipTest, ListHoldsWhatTheFlippedHeaderAllows) {
  const size_t Offset = GetParam();
  const Field &F = FieldAt(Offset);
  SCOPED_TRACE(std::string("byte ") + std::to_string(Offset) + " (" + F.Name + "): " + F.Why);

  std::vector<uint8_t> Bytes(std::begin(kHobList), std::end(kHobList));
  Bytes[Offset] ^= 0xFF;
  InstallHobList(Bytes);
  BindServiceTables();
  ASSERT_EQ(HeapListConstructor(ImageHandle(), SystemTable()), EFI_SUCCESS);

  const auto Nodes = Listed();
  LOCATE_BUFFER_PARAMS Params = {0xA014, 0xFFFFFFFF, nullptr};
  const UINT32 Result = LocateHeapBuffer(&Params, nullptr);
  if (F.Outcome == Flipped::Left) {
    EXPECT_TRUE(Nodes.empty());
    EXPECT_EQ(Firmware.Allocations.size(), 1u) << "the list's interface only";
    EXPECT_EQ(Result, kNotFound);
    return;
  }

  ASSERT_EQ(Nodes.size(), 1u);
  // The node's header is the block's, flipped byte and all.
  EXPECT_EQ(Nodes[0].Header, std::vector<uint8_t>(&Bytes[kBufferHeader], &Bytes[kHeaderBytes]));
  EXPECT_EQ(Nodes[0].Data, std::vector<uint8_t>(&kHobList[kData], &kHobList[kData + 8]));
  // After the list's interface, the node.
  ASSERT_EQ(Firmware.Allocations.size(), 2u);
  EXPECT_EQ(Firmware.Allocations[1].Type, kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[1].Size, 32u + 8u);

  const uint32_t Handle = Le32(&Bytes[28]);
  Params = {Handle, 0xFFFFFFFF, nullptr};
  EXPECT_EQ(LocateHeapBuffer(&Params, nullptr), kFound);
  EXPECT_EQ(Params.Size, 8u);
  EXPECT_EQ(Params.Buffer, Nodes[0].DataAddress);
  if (F.Offset == 28) {
    EXPECT_EQ(Result, kNotFound) << "the buffer is no longer under 0xA014";
  } else {
    EXPECT_EQ(Result, kFound);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryHeaderByte, HeapListBlockFlipTest, ::testing::Range<size_t>(0, kHeaderBytes),
                         [](const ::testing::TestParamInfo<size_t> &Info) {
                           return "Byte" + std::to_string(Info.param);
                         });

// The fixture itself, unflipped, is one listed buffer: the cases above
// start from a block the list takes.
TEST_F(HeapListBlockFlipTest, UnflippedBlockIsListed) {
  InstallHobList(std::vector<uint8_t>(std::begin(kHobList), std::end(kHobList)));
  BindServiceTables();
  ASSERT_EQ(HeapListConstructor(ImageHandle(), SystemTable()), EFI_SUCCESS);
  const auto Nodes = Listed();
  ASSERT_EQ(Nodes.size(), 1u);
  EXPECT_EQ(Nodes[0].Header, std::vector<uint8_t>(&kHobList[kBufferHeader], &kHobList[kHeaderBytes]));
  LOCATE_BUFFER_PARAMS Params = {0xA014, 0, nullptr};
  EXPECT_EQ(LocateHeapBuffer(&Params, nullptr), kFound);
  EXPECT_EQ(Params.Buffer, Nodes[0].DataAddress);
}

}  // namespace
