// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's copy, fill and GUID comparison.
#include <vector>

#include "KitFixture.h"
#include "Kit/Memory.h"

namespace {

// Checks the memory helpers on small buffers whose whole content is compared, so a byte written
// outside the asked range shows as well. Overlapping copies must read each source byte before it
// is overwritten.
TEST(KitMemory, CopyMemHandlesOverlapInBothDirections) {
  char Up[] = "0123456789";
  EXPECT_EQ(CopyMem(Up + 2, Up, 6), Up + 2);
  EXPECT_STREQ(Up, "0101234589");

  char Down[] = "0123456789";
  EXPECT_EQ(CopyMem(Down, Down + 2, 6), Down);
  EXPECT_STREQ(Down, "2345676789");

  char Same[] = "abc";
  EXPECT_EQ(CopyMem(Same, "xyz", 0), Same);
  EXPECT_STREQ(Same, "abc");
}

TEST(KitMemory, SetZeroAndCompareGuid) {
  uint8_t Bytes[5] = {1, 2, 3, 4, 5};
  // The length comes before the value, the reverse of memset: three bytes of 0xA5 from index 1.
  SetMem(Bytes + 1, 3, 0xA5);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 5), (std::vector<uint8_t>{1, 0xA5, 0xA5, 0xA5, 5}));
  ZeroMem(Bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 5), (std::vector<uint8_t>{0, 0, 0, 0, 5}));

  EFI_GUID Copy = kWanted;
  EXPECT_TRUE(CompareGuid(&Copy, &kWanted));
  EXPECT_FALSE(CompareGuid(&kOther, &kWanted));  // differ in the last byte only
  Copy.Data1 ^= 1;
  EXPECT_FALSE(CompareGuid(&Copy, &kWanted));
}

}  // namespace
