// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB search on the simulated platform: GUID blocks among others,
// an absent list, and lengths that must end the walk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "KitFixture.h"
#include "Kit/Hob.h"

namespace {

std::vector<uint8_t> Block(uint16_t Type, uint16_t Length, size_t Bytes) {
  std::vector<uint8_t> Out(Bytes, 0);
  Out[0] = static_cast<uint8_t>(Type);
  Out[1] = static_cast<uint8_t>(Type >> 8);
  Out[2] = static_cast<uint8_t>(Length);
  Out[3] = static_cast<uint8_t>(Length >> 8);
  return Out;
}

TEST_F(KitTest, GuidHobSearchStepsOverOtherBlocksAndFindsEachMatch) {
  sim::HobListBuilder List;
  List.Guid(kOther, {0xEE})
      .Raw(Block(0x0003, 16, 16))  // a resource-like block of another type
      .Guid(kWanted, {0x11, 0x22, 0x33})
      .Guid(kWanted, {0x44});
  Firmware.InstallHobList(List);

  const EFI_HOB_GUID_TYPE *First = GetFirstGuidHob(&kWanted);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Header.HobLength, 32);
  EXPECT_EQ(GetGuidHobData(First)[0], 0x11);
  EXPECT_EQ(GetGuidHobData(First)[2], 0x33);

  const auto *Next = reinterpret_cast<const UINT8 *>(First) + First->Header.HobLength;
  const EFI_HOB_GUID_TYPE *Second = GetNextGuidHob(&kWanted, Next);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(GetGuidHobData(Second)[0], 0x44);

  Next = reinterpret_cast<const UINT8 *>(Second) + Second->Header.HobLength;
  EXPECT_EQ(GetNextGuidHob(&kWanted, Next), nullptr);
}

TEST_F(KitTest, GuidHobSearchOfAbsentListFindsNothing) {
  Firmware.RemoveHobList();
  EXPECT_EQ(GetFirstGuidHob(&kWanted), nullptr);
}

// Bytes placed at the very end of a readable page, with an unreadable page
// behind them: any read past the block faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t> &Bytes) {
    Page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Base_ =
        static_cast<uint8_t *>(mmap(nullptr, 2 * Page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Base_, MAP_FAILED);
    mprotect(Base_ + Page_, Page_, PROT_NONE);
    Start_ = Base_ + Page_ - Bytes.size();
    std::memcpy(Start_, Bytes.data(), Bytes.size());
  }
  ~GuardedBytes() { munmap(Base_, 2 * Page_); }
  const void *Start() const { return Start_; }

 private:
  size_t Page_ = 0;
  uint8_t *Base_ = nullptr;
  uint8_t *Start_ = nullptr;
};

struct MalformedHob {
  const char *Name;
  uint16_t Type;
  uint16_t Length;
  size_t BytesPresent;  // the buffer ends right after these
};

class MalformedHobTest : public KitTest, public ::testing::WithParamInterface<MalformedHob> {};

TEST_P(MalformedHobTest, ShortLengthEndsTheWalkWithoutReadingPastTheBlock) {
  const MalformedHob &Case = GetParam();
  // Where the bytes hold a matching name, a walk that trusted the length
  // would hand the block out; where they end early, it would read past them.
  std::vector<uint8_t> Bytes = Block(Case.Type, Case.Length, Case.BytesPresent);
  if (Case.Type == EFI_HOB_TYPE_GUID_EXTENSION && Case.BytesPresent >= 24) {
    std::memcpy(Bytes.data() + 8, &kWanted, sizeof(kWanted));
  }
  GuardedBytes Guarded(Bytes);
  EXPECT_EQ(GetNextGuidHob(&kWanted, Guarded.Start()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kit, MalformedHobTest,
                         ::testing::Values(MalformedHob{"GuidLengthZero", EFI_HOB_TYPE_GUID_EXTENSION, 0, 8},
                                           MalformedHob{"GuidLengthBelowHeader", EFI_HOB_TYPE_GUID_EXTENSION, 7, 8},
                                           MalformedHob{"GuidLengthWithoutName", EFI_HOB_TYPE_GUID_EXTENSION, 16, 16},
                                           MalformedHob{"GuidLengthOneShort", EFI_HOB_TYPE_GUID_EXTENSION, 23, 24},
                                           MalformedHob{"OtherLengthZero", 0x0002, 0, 8},
                                           MalformedHob{"OtherLengthBelowHeader", 0x0002, 4, 8}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(KitTest, ShortBlockAfterGoodOnesEndsTheWalk) {
  // A good foreign block, then a zero-length block, then a block that would
  // match: the walk must neither spin on the zero length nor find the match.
  sim::HobListBuilder List;
  List.Guid(kOther, {1, 2, 3}).Raw(Block(0x0002, 0, 8)).Guid(kWanted, {4});
  Firmware.InstallHobList(List);
  EXPECT_EQ(GetFirstGuidHob(&kWanted), nullptr);
}

}  // namespace
