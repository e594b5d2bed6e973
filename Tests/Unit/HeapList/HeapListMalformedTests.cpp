// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list (HeapListFixture.h): malformed hand-off blocks. Each
// list is exactly as long as its bytes, so a read outside a block shows in a
// sanitizer build.
#include "HeapListFixture.h"

namespace {

using namespace heap_list_tests;

struct MalformedCase {
  const char *Name;
  std::function<std::vector<uint8_t>()> Bytes;
  std::vector<uint32_t> Listed;
};

void PrintTo(const MalformedCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MalformedTest : public HeapListTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, EndsOrSkipsWithoutReadingOutsideABlock) {
  InstallExactHobList(GetParam().Bytes());
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EXPECT_EQ(Handles(Walk(Published())), GetParam().Listed);
  EXPECT_EQ(NodeAllocations().size(), GetParam().Listed.size());
  EXPECT_TRUE(TrapCodes().empty());
}

std::vector<uint8_t> Then(std::vector<uint8_t> Head, const HobListBuilder &Tail) {
  const auto Rest = Tail.Build();
  Head.insert(Head.end(), Rest.begin(), Rest.end());
  return Head;
}

// A heap block header of 16 bytes, then Data; no GUID block around it.
std::vector<uint8_t> HeapPayload(uint32_t Handle, uint32_t Size, const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> Out;
  PutLe(Out, kSignature, 4);
  PutLe(Out, Handle, 4);
  PutLe(Out, Size, 4);
  Out.insert(Out.end(), {4, 1, 0, 0});
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MalformedTest,
    ::testing::Values(
        // The walk ends at a length that would stand still or cut a header.
        MalformedCase{
            "GuidLengthZero",
            [] { return Then(RawBlock(EFI_HOB_TYPE_GUID_EXTENSION, 0, 8), HobListBuilder().HeapBuffer(1, {1})); },
            {}},
        MalformedCase{
            "OtherLengthBelowEight", [] { return Then(RawBlock(3, 4, 8), HobListBuilder().HeapBuffer(1, {1})); }, {}},
        MalformedCase{"GuidLengthBelowItsHeader",
                      [] {
                        return Then(
                            HobListBuilder().HeapBuffer(1, {1}).Build(false),
                            HobListBuilder().Raw(RawBlock(EFI_HOB_TYPE_GUID_EXTENSION, 16, 16)).HeapBuffer(2, {2}));
                      },
                      {1}},
        // A block too short for its buffer header or data is skipped.
        MalformedCase{"NoRoomForTheBufferHeader",
                      [] { return HobListBuilder().Guid(kHeapHobGuid, {}).HeapBuffer(2, {2}).Build(); },
                      {2}},
        MalformedCase{"SizeOneBeyondTheBlock",
                      [] {
                        return HobListBuilder()
                            .Guid(kHeapHobGuid, HeapPayload(1, 9, PseudoRandomBytes(8)))  // HobLength 48
                            .HeapBuffer(2, {2})
                            .Build();
                      },
                      {2}},
        MalformedCase{
            "SizeExactlyFillingTheBlock",
            [] { return HobListBuilder().Guid(kHeapHobGuid, HeapPayload(1, 8, PseudoRandomBytes(8))).Build(); },
            {1}},
        MalformedCase{"SizeFarBeyondTheList",
                      [] { return HobListBuilder().HeapBuffer(1, PseudoRandomBytes(8), 4, 1, kSignature, 64).Build(); },
                      {}},
        // 40 + Size wraps to 39 in 32 bits.
        MalformedCase{"SizeNearFourGiB",
                      [] {
                        return HobListBuilder()
                            .HeapBuffer(1, PseudoRandomBytes(8), 8, 1, kSignature, 0xFFFFFFFF)
                            .HeapBuffer(2, {2})
                            .Build();
                      },
                      {2}}),
    [](const ::testing::TestParamInfo<MalformedCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
