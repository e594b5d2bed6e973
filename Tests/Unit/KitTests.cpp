// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's common code on the simulated platform: lists, HOB search, memory,
// debug print and status check, the service lookups, the serial write.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "SimFixture.h"
#include "Simulator/Uart16550.h"

#include "Kit/Debug.h"
#include "Kit/Hob.h"
#include "Kit/List.h"
#include "Kit/Memory.h"
#include "Kit/Serial.h"
#include "Kit/Services.h"

namespace {

// Exercises the kit's helpers against simulated firmware and a simulated machine, one group of
// tests per helper. KitTest binds the service tables before each test; a test then arranges
// Firmware, Machine or Uart, calls the helper and reads back what was recorded. Lookups that
// succeed are kept by the kit, so tests that count them rely on starting with nothing kept. The
// two GUIDs differ in their last byte alone, so a comparison that stops early would take one for
// the other.
constexpr EFI_GUID kWanted = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOther = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 9}};

class KitTest : public SimTest {
 protected:
  // The base set-up comes first, then the tables are bound. Without the second step debug prints
  // are dropped, which the one test built directly on SimTest relies on.
  void SetUp() override {
    SimTest::SetUp();
    BindServiceTables();
  }
};

// ---------------------------------------------------------------- lists

TEST_F(KitTest, ListHeadEmptyThenTailInsertionKeepsOrderAndLinks) {
  LIST_ENTRY Head, A, B, C;
  EXPECT_EQ(InitializeListHead(&Head), &Head);
  EXPECT_EQ(Head.ForwardLink, &Head);
  EXPECT_EQ(Head.BackLink, &Head);
  // In an empty list the first node is the head itself, and IsNull reports exactly that: it
  // compares with the head and not with a null pointer.
  EXPECT_TRUE(IsNull(&Head, GetFirstNode(&Head)));

  InsertTailList(&Head, &A);
  InsertTailList(&Head, &B);
  InsertTailList(&Head, &C);

  std::vector<LIST_ENTRY *> Forward;
  // The ring has no null end, so the walk must test each node against the head before using it.
  for (LIST_ENTRY *N = GetFirstNode(&Head); !IsNull(&Head, N); N = GetNextNode(&Head, N)) {
    Forward.push_back(N);
  }
  EXPECT_EQ(Forward, (std::vector<LIST_ENTRY *>{&A, &B, &C}));
  // The forward walk proves only the ForwardLink chain. These checks follow the other chain from
  // the head through C, B and A back to the head.
  EXPECT_EQ(Head.BackLink, &C);
  EXPECT_EQ(C.ForwardLink, &Head);
  EXPECT_EQ(C.BackLink, &B);
  EXPECT_EQ(B.BackLink, &A);
  EXPECT_EQ(A.BackLink, &Head);
  EXPECT_FALSE(IsNull(&Head, &A));
}

// ---------------------------------------------------------------- HOB search

std::vector<uint8_t> Block(uint16_t Type, uint16_t Length, size_t Bytes) {
  // Bytes is the real size and Length only what the header claims, so the two can be made to
  // disagree. Bytes must be at least 4 for the fields written below; the rest stays zero.
  std::vector<uint8_t> Out(Bytes, 0);
  // Type and length are 16-bit fields stored low byte first: a length of 0x0120 would become 0x20,
  // 0x01.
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
  // The 8-byte header, 16-byte name and 3 data bytes make 27, which is rounded up to the next
  // multiple of 8.
  EXPECT_EQ(First->Header.HobLength, 32);
  EXPECT_EQ(GetGuidHobData(First)[0], 0x11);
  EXPECT_EQ(GetGuidHobData(First)[2], 0x33);

  // The search begins with the block it is given, so the caller has to step over the last match by
  // its length. Passing First again would return First.
  const auto *Next = reinterpret_cast<const UINT8 *>(First) + First->Header.HobLength;
  const EFI_HOB_GUID_TYPE *Second = GetNextGuidHob(&kWanted, Next);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(GetGuidHobData(Second)[0], 0x44);

  Next = reinterpret_cast<const UINT8 *>(Second) + Second->Header.HobLength;
  EXPECT_EQ(GetNextGuidHob(&kWanted, Next), nullptr);
}

TEST_F(KitTest, GuidHobSearchOfAbsentListFindsNothing) {
  // With no list there is no first block to read, so the search must return null and not walk from
  // a null start.
  Firmware.RemoveHobList();
  EXPECT_EQ(GetFirstGuidHob(&kWanted), nullptr);
}

// Bytes placed at the very end of a readable page, with an unreadable page
// behind them: any read past the block faults.
class GuardedBytes {
 public:
  // Maps two pages in a row and closes the second. The bytes must fit in one page, or the start
  // would fall before the mapping.
  explicit GuardedBytes(const std::vector<uint8_t> &Bytes) {
    Page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Base_ =
        static_cast<uint8_t *>(mmap(nullptr, 2 * Page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(Base_, MAP_FAILED);
    mprotect(Base_ + Page_, Page_, PROT_NONE);
    // The last byte lies directly below the closed page. With 4096-byte pages, 8 bytes start at
    // offset 4088 and a read at offset 4096 faults.
    Start_ = Base_ + Page_ - Bytes.size();
    std::memcpy(Start_, Bytes.data(), Bytes.size());
  }
  // Both pages go at once, so a pointer from Start is valid only while this object lives.
  ~GuardedBytes() { munmap(Base_, 2 * Page_); }
  const void *Start() const { return Start_; }

 private:
  size_t Page_ = 0;
  uint8_t *Base_ = nullptr;
  uint8_t *Start_ = nullptr;
};

// A block whose header claims one length while the buffer holds a given number of bytes. Eight
// bytes is the least any block can have, and 24 the least for a GUID block.
struct MalformedHob {
  const char *Name;
  uint16_t Type;
  uint16_t Length;
  size_t BytesPresent;  // the buffer ends right after these
};

class MalformedHobTest : public KitTest, public ::testing::WithParamInterface<MalformedHob> {};

// The search is started on the guarded bytes directly, with no list installed. A null result means
// the bad length ended the walk; a read too far would fault instead.
TEST_P(MalformedHobTest, ShortLengthEndsTheWalkWithoutReadingPastTheBlock) {
  const MalformedHob &Case = GetParam();
  // Where the bytes hold a matching name, a walk that trusted the length
  // would hand the block out; where they end early, it would read past them.
  std::vector<uint8_t> Bytes = Block(Case.Type, Case.Length, Case.BytesPresent);
  // Header and name together take 24 bytes. Among the cases only GuidLengthOneShort has that many,
  // so there the name does match and the length of 23 is the sole reason to refuse the block.
  if (Case.Type == EFI_HOB_TYPE_GUID_EXTENSION && Case.BytesPresent >= 24) {
    std::memcpy(Bytes.data() + 8, &kWanted, sizeof(kWanted));
  }
  GuardedBytes Guarded(Bytes);
  EXPECT_EQ(GetNextGuidHob(&kWanted, Guarded.Start()), nullptr);
}

// A zero length would never advance the walk, and 4 would land inside the block's own header. The
// names become part of the test names, so they must be unique and hold only letters and digits.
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
  // The foreign block is well formed and must be stepped over, so the walk does reach the zero
  // length behind it.
  List.Guid(kOther, {1, 2, 3}).Raw(Block(0x0002, 0, 8)).Guid(kWanted, {4});
  Firmware.InstallHobList(List);
  EXPECT_EQ(GetFirstGuidHob(&kWanted), nullptr);
}

// ---------------------------------------------------------------- memory

TEST(KitMemory, CopyMemHandlesOverlapInBothDirections) {
  // The destination lies above the source, so the copy has to run from the end. Going forward it
  // would reread its own output and give "0101010189".
  char Up[] = "0123456789";
  EXPECT_EQ(CopyMem(Up + 2, Up, 6), Up + 2);
  EXPECT_STREQ(Up, "0101234589");

  // Here the destination lies below, and the copy has to run forward. From the end it would give
  // "6767676789".
  char Down[] = "0123456789";
  EXPECT_EQ(CopyMem(Down, Down + 2, 6), Down);
  EXPECT_STREQ(Down, "2345676789");

  char Same[] = "abc";
  EXPECT_EQ(CopyMem(Same, "xyz", 0), Same);
  EXPECT_STREQ(Same, "abc");
}

TEST(KitMemory, SetZeroAndCompareGuid) {
  uint8_t Bytes[5] = {1, 2, 3, 4, 5};
  // The order is buffer, length, value. Bytes 0 and 4 lie just outside the range and must keep
  // their values.
  SetMem(Bytes + 1, 3, 0xA5);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 5), (std::vector<uint8_t>{1, 0xA5, 0xA5, 0xA5, 5}));
  ZeroMem(Bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 5), (std::vector<uint8_t>{0, 0, 0, 0, 5}));

  EFI_GUID Copy = kWanted;
  EXPECT_TRUE(CompareGuid(&Copy, &kWanted));
  EXPECT_FALSE(CompareGuid(&kOther, &kWanted));  // differ in the last byte only
  // The change is in the first field this time, where kOther differed in the last byte, so both
  // ends of the GUID are shown to count.
  Copy.Data1 ^= 1;
  EXPECT_FALSE(CompareGuid(&Copy, &kWanted));
}

// ---------------------------------------------------------------- debug print

TEST_F(KitTest, DebugPrintLooksUpOnceAndPassesOneSlotPerArgument) {
  const char *Text = "tail";
  // The string for %a travels as an integer the size of a pointer, so it fills one slot like the
  // numbers before it.
  DebugPrint(DEBUG_ERROR, "%d %08x %a\n", -1, 0xABCDu, reinterpret_cast<UINTN>(Text));
  DebugPrint(DEBUG_INFO, "again\n");

  EXPECT_EQ(Firmware.LocateCalls, 1u);
  ASSERT_EQ(Firmware.Messages.size(), 2u);
  const sim::DebugMessage &M = Firmware.Messages[0];
  EXPECT_EQ(M.Level, DEBUG_ERROR);
  EXPECT_EQ(M.Format, "%d %08x %a\n");
  // An int argument is widened to a full 8-byte slot, sign included.
  EXPECT_EQ(M.Args, (std::vector<uint64_t>{0xFFFFFFFFFFFFFFFFull, 0xABCD, reinterpret_cast<uint64_t>(Text)}));
  EXPECT_EQ(M.Text, "-1 0000abcd tail\n");
  EXPECT_EQ(Firmware.Messages[1].Level, DEBUG_INFO);
  EXPECT_TRUE(Firmware.Messages[1].Args.empty());
}

TEST_F(KitTest, DebugPrintWithoutProtocolDropsAndLooksAgainNextTime) {
  Firmware.SetDebugPrintInstalled(false);
  // The miss costs this message but is not remembered: the second print asks again and gets
  // through.
  DebugPrint(DEBUG_ERROR, "lost\n");
  EXPECT_EQ(Firmware.LocateCalls, 1u);
  EXPECT_TRUE(Firmware.Messages.empty());

  Firmware.SetDebugPrintInstalled(true);
  DebugPrint(DEBUG_ERROR, "found\n");
  EXPECT_EQ(Firmware.LocateCalls, 2u);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, "found\n");
}

// SimTest does not bind the service tables, so neither call has a service to use. No raise is
// counted, which shows that they stop before the TPL check.
TEST_F(SimTest, DebugPrintBeforeTheServiceTablesAreKeptIsDropped) {
  DebugPrint(DEBUG_ERROR, "early\n");
  AssertEfiError(EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.RaiseTplCalls, 0u);
  EXPECT_TRUE(Firmware.Messages.empty());
}

// A level to print at, and whether the first print made there should get through.
struct TplCase {
  EFI_TPL Tpl;
  bool Printed;
};

class DebugPrintTplTest : public KitTest, public ::testing::WithParamInterface<TplCase> {};

// Raising the TPL returns the previous level, which is how the current one can be learned. That
// happens once in every case, but the lookup follows only when the level found is at most
// TPL_NOTIFY.
TEST_P(DebugPrintTplTest, FirstLookupOnlyUpToNotify) {
  Firmware.Tpl = GetParam().Tpl;
  DebugPrint(DEBUG_ERROR, "x\n");
  EXPECT_EQ(Firmware.RaiseTplCalls, 1u);
  EXPECT_EQ(Firmware.Tpl, GetParam().Tpl);  // restored at once
  EXPECT_EQ(Firmware.LocateCalls, GetParam().Printed ? 1u : 0u);
  EXPECT_EQ(Firmware.Messages.size(), GetParam().Printed ? 1u : 0u);
}

// The values sit on both sides of the limit: TPL_NOTIFY is the last level that prints and the next
// one up the first that does not.
INSTANTIATE_TEST_SUITE_P(Kit, DebugPrintTplTest,
                         ::testing::Values(TplCase{TPL_APPLICATION, true}, TplCase{TPL_CALLBACK, true},
                                           TplCase{TPL_NOTIFY, true}, TplCase{TPL_NOTIFY + 1, false},
                                           TplCase{TPL_HIGH_LEVEL, false}));

TEST_F(KitTest, DebugPrintKeptProtocolServesAnyTplWithoutAskingAgain) {
  DebugPrint(DEBUG_ERROR, "low\n");
  // The level rises only after the first print has found the protocol. From then on the limit no
  // longer matters, as it guards the lookup and not the print.
  Firmware.Tpl = TPL_HIGH_LEVEL;
  DebugPrint(DEBUG_ERROR, "high\n");
  EXPECT_EQ(Firmware.RaiseTplCalls, 1u);
  EXPECT_EQ(Firmware.LocateCalls, 1u);
  ASSERT_EQ(Firmware.Messages.size(), 2u);
  EXPECT_EQ(Firmware.Messages[1].Text, "high\n");
}

TEST_F(KitTest, DebugPrintPassesOnlyLevelsInThePrintMask) {
  // The print mask 0x80000046 admits bits 1, 2, 6 and 31.
  const struct {
    // A level passes when it shares any bit with the mask. 0x80000001 gets through on bit 31,
    // though bit 0 is not in the mask.
    UINTN Level;
    bool Printed;
  } Cases[] = {{0x80000000u, true},  {0x00000040u, true},  {0x00000002u, true},  {0x00000004u, true},
               {0x00000001u, false}, {0x00000008u, false}, {0x00400000u, false}, {0x80000001u, true}};
  for (const auto &Case : Cases) {
    Firmware.Messages.clear();
    DebugPrint(Case.Level, "m\n");
    EXPECT_EQ(Firmware.Messages.size(), Case.Printed ? 1u : 0u) << std::hex << Case.Level;
  }
}

TEST_F(KitTest, AssertEfiErrorReportsErrorsOnly) {
  AssertEfiError(EFI_SUCCESS);
  // Errors carry the top bit of the 64-bit status; a value of 1 does not, so nothing is printed.
  AssertEfiError(1);  // a warning is not an error
  EXPECT_TRUE(Firmware.Messages.empty());

  AssertEfiError(EFI_NOT_FOUND);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  const sim::DebugMessage &M = Firmware.Messages[0];
  EXPECT_EQ(M.Level, 0x80000000u);
  EXPECT_EQ(M.Format, "\nASSERT_EFI_ERROR (Status = %r)\n");
  EXPECT_EQ(M.Args, (std::vector<uint64_t>{0x800000000000000Eull}));
  EXPECT_EQ(M.Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");
}

// ---------------------------------------------------------------- services

TEST_F(KitTest, HobListIsKeptOnceFound) {
  sim::HobListBuilder List;
  List.Guid(kWanted, {7});
  Firmware.InstallHobList(List);
  const VOID *Found = GetHobList();
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Found)->HobType, EFI_HOB_TYPE_GUID_EXTENSION);

  Firmware.RemoveHobList();
  // The firmware no longer offers the list, so an equal pointer shows that the first result was
  // kept.
  EXPECT_EQ(GetHobList(), Found);
  EXPECT_TRUE(Firmware.Messages.empty());
}

TEST_F(KitTest, MissingHobListIsReportedAndLookedUpAgain) {
  Firmware.RemoveHobList();
  EXPECT_EQ(GetHobList(), nullptr);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");

  // The earlier miss was not kept, so this call looks again. The block carries no data: 8 bytes of
  // header and 16 of name are enough for a match.
  Firmware.InstallHobList(sim::HobListBuilder().Guid(kWanted, {}));
  const VOID *Found = GetHobList();
  ASSERT_NE(Found, nullptr);
  EXPECT_NE(GetNextGuidHob(&kWanted, Found), nullptr);
  EXPECT_EQ(Firmware.Messages.size(), 1u);
}

TEST_F(KitTest, PcdProtocolIsKeptOnceFound) {
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  // One lookup for the protocol; none for debug print, since nothing printed.
  EXPECT_EQ(Firmware.LocateCalls, 1u);
  EXPECT_TRUE(Firmware.Messages.empty());
}

// Kept or not, the protocol is not handed out above TPL_NOTIFY: nothing
// there may call the database.
TEST_F(KitTest, PcdProtocolIsNotHandedOutAboveNotify) {
  // Both protocols are found at a low level first. The refusals below can then come only from the
  // level check, and their reports can still be printed.
  ASSERT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  AssertEfiError(EFI_ABORTED);  // finds the debug-print protocol, so reports are seen at any level
  const unsigned Lookups = Firmware.LocateCalls;
  for (EFI_TPL Level : {platform::kTplNotify + 1, platform::kTplHighLevel}) {
    Firmware.Tpl = Level;
    // Cleared each round, because the check below expects exactly one report for this level.
    Firmware.Messages.clear();
    EXPECT_EQ(GetPcdProtocol(), nullptr) << Level;
    ASSERT_EQ(Firmware.Messages.size(), 1u) << Level;
    EXPECT_EQ(Firmware.Messages[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");
    // Whatever the check does to learn the level must be undone, even when the answer is null.
    EXPECT_EQ(Firmware.Tpl, Level);
  }
  Firmware.Tpl = platform::kTplNotify;
  // The limit includes TPL_NOTIFY, and being refused above it did not discard the kept pointer.
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  EXPECT_EQ(Firmware.LocateCalls, Lookups)
      << "no lookup above TPL_NOTIFY, and the kept protocol is not looked up again";
}

TEST_F(KitTest, MissingPcdProtocolIsReportedAndLookedUpAgain) {
  Firmware.SetPcdProtocolInstalled(false);
  // A miss gives null and one report. After the protocol is installed the next call succeeds, and
  // the message count must not grow.
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");

  Firmware.SetPcdProtocolInstalled(true);
  EXPECT_EQ(GetPcdProtocol(), Firmware.PcdProtocol());
  EXPECT_EQ(Firmware.Messages.size(), 1u);
}

TEST_F(KitTest, AllocatePoolGivesNullOnAnyError) {
  // Makes the second request fail. The third is refused for its type, so two different errors must
  // both come out as null.
  Firmware.FailNthAllocation(2);
  void *First = AllocatePool(platform::kRuntimeServicesData, 24);
  EXPECT_NE(First, nullptr);
  EXPECT_EQ(AllocatePool(platform::kBootServicesData, 24), nullptr);
  EXPECT_EQ(AllocatePool(0x20, 8), nullptr);  // not a memory type pool can have
  // Refused requests are recorded as well, so all three calls are seen to have reached the
  // firmware.
  ASSERT_EQ(Firmware.Allocations.size(), 3u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kRuntimeServicesData);
}

TEST_F(KitTest, AllocateZeroPoolClearsBootServicesData) {
  // A size of 37 is no multiple of 8, so the odd bytes at the tail must be cleared too.
  auto *Bytes = static_cast<uint8_t *>(AllocateZeroPool(37));
  ASSERT_NE(Bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 37), std::vector<uint8_t>(37, 0));
  ASSERT_EQ(Firmware.Allocations.size(), 1u);
  EXPECT_EQ(Firmware.Allocations[0].Type, platform::kBootServicesData);
  EXPECT_EQ(Firmware.Allocations[0].Size, 37u);

  // Requests are counted from before this call: the 37-byte one was the first, so the next fails
  // and must come back as null.
  Firmware.FailNthAllocation(2);
  EXPECT_EQ(AllocateZeroPool(8), nullptr);
}

// ---------------------------------------------------------------- serial write

class SerialTest : public KitTest {
 protected:
  // The UART takes eight ports from the base. Offset 0 is the transmit register on a write and
  // offset 5 the line status, the two that Groups looks for.
  void SetUp() override {
    KitTest::SetUp();
    Machine.AttachPort(SERIAL_PORT_BASE, 8, Uart);
  }

  std::vector<uint8_t> Bytes(size_t Count) {
    std::vector<uint8_t> Out(Count);
    for (size_t I = 0; I < Count; ++I) {
      // The letters repeat after 26 bytes, not 16, so a group sent twice or out of order would
      // differ from the data.
      Out[I] = static_cast<uint8_t>('A' + I % 26);
    }
    return Out;
  }

  // Runs of writes to the transmit register between line-status reads.
  std::vector<size_t> Groups() const {
    std::vector<size_t> Out;
    bool AfterStatus = false;
    for (const sim::Access &A : Machine.PortTrace()) {
      if (A.Kind == sim::AccessKind::PortRead && A.Address == SERIAL_PORT_BASE + 5u) {
        AfterStatus = true;
      } else if (A.Kind == sim::AccessKind::PortWrite && A.Address == SERIAL_PORT_BASE) {
        // A write opens a group if a poll came since the last write, or if it is the first of all.
        // Clearing the flag below keeps the following writes in that group.
        if (AfterStatus || Out.empty()) {
          Out.push_back(0);
        }
        AfterStatus = false;
        ++Out.back();
      }
    }
    return Out;
  }

  size_t StatusReads() const { return Uart->LineStatusReads; }

  // Held jointly by the fixture and the port it is attached to, so settings and counters changed
  // here are those the write meets.
  std::shared_ptr<sim::Uart16550> Uart = std::make_shared<sim::Uart16550>();
};

// Each group needs its own wait: 40 bytes go out as 16, 16 and 8. A group of more than 16 would
// not fit the transmit FIFO.
TEST_F(SerialTest, BytesGoOutInGroupsOfSixteenBehindTransmitterEmpty) {
  const struct {
    size_t Length;
    std::vector<size_t> Groups;
  } Cases[] = {{1, {1}}, {16, {16}}, {17, {16, 1}}, {40, {16, 16, 8}}};
  for (const auto &Case : Cases) {
    // Groups and Transmitted are compared for one write at a time, so both records start empty in
    // each case.
    Machine.Trace.clear();
    Uart->Transmitted.clear();
    // The transmitter needs a few polls to empty after every byte.
    Uart->TemtPollsAfterWrite = 3;
    const std::vector<uint8_t> Data = Bytes(Case.Length);
    EXPECT_EQ(SerialPortWrite(Data.data(), Data.size()), Case.Length);
    EXPECT_EQ(Uart->Transmitted, Data);
    EXPECT_EQ(Groups(), Case.Groups) << Case.Length << " bytes";
    EXPECT_EQ(Uart->Overruns, 0u);
  }
}

// With ten busy reads set, the eleventh lets the bytes go. Watching the holding register's bit
// would have sent them after one.
TEST_F(SerialTest, WaitWatchesBitSixNotBitFive) {
  // Holding register empty all along, but the transmitter itself still busy.
  Uart->TemtBusy = 10;
  const std::vector<uint8_t> Data = Bytes(2);
  EXPECT_EQ(SerialPortWrite(Data.data(), 2), 2u);
  EXPECT_EQ(StatusReads(), 11u);
  EXPECT_EQ(Uart->Transmitted, Data);
}

TEST_F(SerialTest, WaitGivesUpAfter65535Polls) {
  const struct {
    uint32_t Busy;
    UINTN Result;
    size_t Reads;
    size_t Sent;
  } Cases[] = {{65534, 4, 65535, 4}, {65535, 0, 65535, 0}, {sim::Uart16550::kNever, 0, 65535, 0}};
  for (const auto &Case : Cases) {
    // Four bytes form one group, so each case has a single wait and its reads can be checked
    // exactly: 65534 busy ones still succeed on the last try.
    Uart->LineStatusReads = 0;
    Uart->Transmitted.clear();
    Uart->TemtBusy = Case.Busy;
    const std::vector<uint8_t> Data = Bytes(4);
    EXPECT_EQ(SerialPortWrite(Data.data(), 4), Case.Result) << Case.Busy;
    EXPECT_EQ(StatusReads(), Case.Reads) << Case.Busy;
    EXPECT_EQ(Uart->Transmitted.size(), Case.Sent) << Case.Busy;
  }
}

// The first 16 bytes leave after one read, then the wait for the other four runs out. The return
// value of 0 does not tell how many were sent.
TEST_F(SerialTest, TransmitterStuckAfterFirstGroupFailsTheWrite) {
  Uart->TemtPollsAfterWrite = sim::Uart16550::kNever;
  const std::vector<uint8_t> Data = Bytes(20);
  EXPECT_EQ(SerialPortWrite(Data.data(), Data.size()), 0u);
  EXPECT_EQ(Uart->Transmitted.size(), 16u);
  EXPECT_EQ(StatusReads(), 1u + 65535u);
}

// The null check comes before the wait: not even a status read may appear in the trace.
TEST_F(SerialTest, NullBufferTouchesNothing) {
  EXPECT_EQ(SerialPortWrite(nullptr, 5), 0u);
  EXPECT_TRUE(Machine.Trace.empty());
}

// Each read runs down both counters, so the reads needed are the larger one plus one: 0 and 6 take
// 7. The result is 0 whether the wait succeeds or runs out.
TEST_F(SerialTest, ZeroLengthWaitsForBothStatusBitsAndWritesNothing) {
  const struct {
    uint32_t ThreBusy, TemtBusy;
    size_t Reads;
  } Cases[] = {{0, 0, 1}, {4, 0, 5}, {0, 6, 7}, {9, 2, 10}, {sim::Uart16550::kNever, 0, 65535}};
  for (const auto &Case : Cases) {
    Uart->LineStatusReads = 0;
    Uart->ThreBusy = Case.ThreBusy;
    Uart->TemtBusy = Case.TemtBusy;
    const uint8_t Byte = 'x';
    EXPECT_EQ(SerialPortWrite(&Byte, 0), 0u);
    EXPECT_EQ(StatusReads(), Case.Reads) << Case.ThreBusy << "/" << Case.TemtBusy;
  }
  // Nothing is cleared between cases, so this one check covers them all.
  EXPECT_TRUE(Uart->Transmitted.empty());
}

}  // namespace
