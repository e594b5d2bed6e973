// SPDX-License-Identifier: BSD-2-Clause-Patent
// The family hook, driven through the installed hook protocol on a loaded
// driver: which configuration tokens it reads and writes, in which order and
// with which values. Every expected value is worked out by hand from the
// documented option-to-bit rules.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DriverFixture.h"
#include "Simulator/Platform/PlatformValues.h"

namespace {

using sim::PcdCall;

// Token values before the call; each has both set and clear bits in every
// byte, so a bit that moves shows up.
constexpr uint32_t kSeed485 = 0xA5C3691Eu;
constexpr uint64_t kSeed498 = 0x0123456789ABCDEFull;
constexpr uint64_t kSeed591 = 0xFEDCBA9876543210ull;  // byte 4 holds 0x98
constexpr uint8_t kSeed559 = 0x5A;

struct Tokens {
  uint64_t T485, T498, T591, T559;
};

constexpr Tokens kSeeds{kSeed485, kSeed498, kSeed591, kSeed559};

// The eight calls of one run, in the order they must come.
std::vector<PcdCall> ExpectedCalls(const Tokens &Read, const Tokens &Written) {
  return {
      {"Get32", 485, Read.T485},    {"Set32", 485, Written.T485}, {"Get64", 498, Read.T498},
      {"Get64", 591, Read.T591},    {"Get8", 559, Read.T559},     {"Set64", 498, Written.T498},
      {"Set64", 591, Written.T591}, {"Set8", 559, Written.T559},
  };
}

class FamilyTokensTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Stepping and base model set, as real processors report them.
    ASSERT_EQ(Load(kSignatureA | 0x12), EFI_SUCCESS);
    ASSERT_NE(HookProtocol(), nullptr);
    Seed(kSeeds);
  }
  void Seed(const Tokens &T) {
    Firmware.Pcd[485] = T.T485;
    Firmware.Pcd[498] = T.T498;
    Firmware.Pcd[591] = T.T591;
    Firmware.Pcd[559] = T.T559;
  }
  uint8_t &Option(size_t Offset) { return reinterpret_cast<uint8_t *>(Record())[Offset]; }
  void SetOptions(size_t First, size_t Count, uint8_t Value) {
    for (size_t Offset = First; Offset < First + Count; Offset++) {
      Option(Offset) = Value;
    }
  }
  // One family hook call; the PCD log then holds only what this call did.
  void Run(uint32_t CpuidEax = kSignatureA | 0x12) {
    Firmware.PcdCalls.clear();
    Machine.SetSignature(CpuidEax);
    HOOK_DATA Data{0x1122334455667788ull, nullptr};
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, platform::kHookIdFamilyTokens), EFI_SUCCESS);
  }
};

TEST_F(FamilyTokensTest, DefaultRecordWritesEveryTokenBackAsRead) {
  Run();
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(kSeeds, kSeeds));
  EXPECT_EQ(Firmware.Pcd[485], kSeed485);
  EXPECT_EQ(Firmware.Pcd[498], kSeed498);
  EXPECT_EQ(Firmware.Pcd[591], kSeed591);
  EXPECT_EQ(Firmware.Pcd[559], kSeed559);
}

// Every driven option at once: all cleared against all-ones tokens, all set
// against all-zero tokens. What survives is exactly the undriven bits.
TEST_F(FamilyTokensTest, OnlyDrivenBitsChange) {
  const std::vector<std::pair<size_t, size_t>> Driven = {{486, 68}, {554, 8}, {569, 7}, {577, 1},
                                                         {579, 1},  {581, 1}, {583, 1}};
  for (const auto &[First, Count] : Driven) {
    SetOptions(First, Count, 0x00);
  }
  // Options between the token-485 fields are not read.
  for (size_t Offset : {576, 578, 580, 582}) {
    Option(Offset) = 0x01;
  }
  const Tokens Ones{0xFFFFFFFFu, ~0ull, ~0ull, 0xFF};
  Seed(Ones);
  Run();
  // 485: bits 5-12, 16, 26, 27 cleared. 591: bits 32 and 36 cleared, the
  // value bits kept because their switches cleared.
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(Ones, {0xF3FEE01Fu, 0, 0xFFFFFFEEFFFFFFFFull, 0x00}));

  for (const auto &[First, Count] : Driven) {
    SetOptions(First, Count, 0x01);
  }
  for (size_t Offset : {576, 578, 580, 582}) {
    Option(Offset) = 0x00;
  }
  Option(551) = 0x07;
  Option(553) = 0x07;
  const Tokens Zeros{0, 0, 0, 0};
  Seed(Zeros);
  Run();
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(Zeros, {0x0C011FE0u, ~0ull, 0x000000FF00000000ull, 0xFF}));
}

struct TriStateCase {
  const char *Name;
  size_t Offset;  // record offset of the option
  uint8_t Value;
  uint64_t Tokens::*Token;  // the token the option drives
  uint64_t Before, After;
};

class FamilyTokensTriStateTest : public FamilyTokensTest, public ::testing::WithParamInterface<TriStateCase> {};

TEST_P(FamilyTokensTriStateTest, OptionDrivesItsBit) {
  const TriStateCase &Case = GetParam();
  Tokens Before = kSeeds;
  Before.*Case.Token = Case.Before;
  Tokens After = Before;
  After.*Case.Token = Case.After;
  Seed(Before);
  Option(Case.Offset) = Case.Value;
  Run();
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(Before, After));
}

INSTANTIATE_TEST_SUITE_P(Bits, FamilyTokensTriStateTest,
                         ::testing::Values(
                             // Token 485.
                             TriStateCase{"T485Bit5Set0E", 569, 0x0E, &Tokens::T485, 0x00000000, 0x00000020},
                             TriStateCase{"T485Bit5Clear", 569, 0x00, &Tokens::T485, 0xFFFFFFFF, 0xFFFFFFDF},
                             TriStateCase{"T485Bit5LeaveSet", 569, 0x0F, &Tokens::T485, 0xFFFFFFFF, 0xFFFFFFFF},
                             TriStateCase{"T485Bit5LeaveClear", 569, 0x0F, &Tokens::T485, 0x00000000, 0x00000000},
                             TriStateCase{"T485Bit12Set10", 577, 0x10, &Tokens::T485, 0x00000000, 0x00001000},
                             TriStateCase{"T485Bit16SetFF", 579, 0xFF, &Tokens::T485, 0x00000000, 0x00010000},
                             TriStateCase{"T485Bit26Set01", 581, 0x01, &Tokens::T485, 0x00000000, 0x04000000},
                             TriStateCase{"T485Bit27Clear", 583, 0x00, &Tokens::T485, 0xFFFFFFFF, 0xF7FFFFFF},
                             TriStateCase{"T485Option423NotRead", 576, 0x00, &Tokens::T485, 0xFFFFFFFF, 0xFFFFFFFF},
                             TriStateCase{"T485Option429NotRead", 582, 0x01, &Tokens::T485, 0x00000000, 0x00000000},
                             // Token 498, handled byte by byte: low and high bits of several bytes.
                             TriStateCase{"T498Bit0Set0E", 486, 0x0E, &Tokens::T498, 0, 0x0000000000000001},
                             TriStateCase{"T498Bit13Clear", 499, 0x00, &Tokens::T498, ~0ull, 0xFFFFFFFFFFFFDFFF},
                             TriStateCase{"T498Bit39Set10", 525, 0x10, &Tokens::T498, 0, 0x0000008000000000},
                             TriStateCase{"T498Bit56Clear", 542, 0x00, &Tokens::T498, ~0ull, 0xFEFFFFFFFFFFFFFF},
                             TriStateCase{"T498Bit63SetFF", 549, 0xFF, &Tokens::T498, 0, 0x8000000000000000},
                             TriStateCase{"T498Bit63LeaveSet", 549, 0x0F, &Tokens::T498, 0x8000000000000000,
                                          0x8000000000000000},
                             TriStateCase{"T498Bit63LeaveClear", 549, 0x0F, &Tokens::T498, 0, 0},
                             // Token 559.
                             TriStateCase{"T559Bit0SetFF", 554, 0xFF, &Tokens::T559, 0x00, 0x01},
                             TriStateCase{"T559Bit3LeaveSet", 557, 0x0F, &Tokens::T559, 0x08, 0x08},
                             TriStateCase{"T559Bit4Set0E", 558, 0x0E, &Tokens::T559, 0x00, 0x10},
                             TriStateCase{"T559Bit7Clear", 561, 0x00, &Tokens::T559, 0xFF, 0x7F},
                             TriStateCase{"T559Bit7Set10", 561, 0x10, &Tokens::T559, 0x00, 0x80}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct Token591Case {
  const char *Name;
  std::vector<std::pair<size_t, uint8_t>> Options;  // record offset, value
  uint8_t Before, After;                            // byte 4 of the token
};

class FamilyTokens591Test : public FamilyTokensTest, public ::testing::WithParamInterface<Token591Case> {};

// The rest of token 591 around byte 4 is written back exactly.
constexpr uint64_t Token591With(uint8_t Byte4) {
  return 0x1122330000000000ull | (static_cast<uint64_t>(Byte4) << 32) | 0xAABBCCDDull;
}

TEST_P(FamilyTokens591Test, SwitchedFieldsOfByte4) {
  const Token591Case &Case = GetParam();
  for (const auto &[Offset, Value] : Case.Options) {
    Option(Offset) = Value;
  }
  Tokens Before = kSeeds;
  Before.T591 = Token591With(Case.Before);
  Tokens After = Before;
  After.T591 = Token591With(Case.After);
  Seed(Before);
  Run();
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(Before, After));
}

// Offsets: 550 switch 397, 551 value 398, 552 switch 399, 553 value 400.
// The defaults hold 397 = 399 = 0x0F, 398 = 0 and 400 = 1.
INSTANTIATE_TEST_SUITE_P(
    Fields, FamilyTokens591Test,
    ::testing::Values(Token591Case{"DefaultsLeaveByte", {}, 0x98, 0x98},
                      Token591Case{"Switch397Value5", {{550, 0x01}, {551, 0x05}}, 0x00, 0x0B},
                      Token591Case{"Switch397Value5OverOnes", {{550, 0x01}, {551, 0x05}}, 0xFF, 0xFB},
                      Token591Case{"Switch397Value5OverOther", {{550, 0x01}, {551, 0x05}}, 0x04, 0x0B},
                      Token591Case{"Switch397Value0F", {{550, 0x01}, {551, 0x0F}}, 0x00, 0x0F},
                      Token591Case{"Switch397AnyValueSets", {{550, 0xFF}, {551, 0xFA}}, 0xF0, 0xF5},
                      Token591Case{"Switch397ClearKeepsValueBits", {{550, 0x00}, {551, 0x05}}, 0xFF, 0xFE},
                      Token591Case{"Switch397ClearKeepsValueBitsLow", {{550, 0x00}}, 0x0F, 0x0E},
                      Token591Case{"Switch397LeaveIgnoresValue", {{550, 0x0F}, {551, 0x05}}, 0x00, 0x00},
                      Token591Case{"Switch399Value0F", {{552, 0x01}, {553, 0x0F}}, 0x00, 0xF0},
                      Token591Case{"Switch399Value3", {{552, 0x0E}, {553, 0x03}}, 0x0F, 0x7F},
                      Token591Case{"Switch399ClearKeepsValueBits", {{552, 0x00}}, 0xFF, 0xEF},
                      Token591Case{"Switch399DefaultValue", {{552, 0x10}}, 0x00, 0x30},
                      Token591Case{"SetLowClearHighOverOnes", {{550, 0x01}, {551, 0x00}, {552, 0x00}}, 0xFF, 0xE1},
                      Token591Case{"BothSet", {{550, 0x01}, {551, 0x07}, {552, 0x01}, {553, 0x07}}, 0x00, 0xFF},
                      Token591Case{"BothSetMixed", {{550, 0x01}, {551, 0x05}, {552, 0x01}, {553, 0x02}}, 0x98, 0x5B}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(FamilyTokensTest, SecondCallWritesTheSameValues) {
  Option(569) = 0x01;  // 485 bit 5
  Option(493) = 0x00;  // 498 bit 7
  Option(550) = 0x01;  // 591 low field, value 398 = 0
  Option(561) = 0x01;  // 559 bit 7
  Run();
  const Tokens First{0xA5C3693Eu, 0x0123456789ABCD6Full, 0xFEDCBA9176543210ull, 0xDA};
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(kSeeds, First));
  Run();
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(First, First));
}

TEST_F(FamilyTokensTest, RunsOncePerCallOnSupportedSignaturesOnly) {
  const Tokens Written{kSeed485 | 0x20, kSeed498, kSeed591, kSeed559};
  Option(569) = 0x01;
  // Stepping, base model and bits 12-15 and 28-31 do not take part.
  for (uint32_t Eax : {kSignatureA, kSignatureA | 0xFF, 0xF083FFFFu, kSignatureB, kSignatureB | 0x1F, 0xF087FF00u}) {
    Seed(kSeeds);
    Run(Eax);
    EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(kSeeds, Written)) << std::hex << Eax;
  }
  for (uint32_t Eax : {0x00810F00u, 0x00800F00u, 0x00830E00u, 0x00930F00u, 0x00A20F10u, 0u, 0xFFFFFFFFu}) {
    Run(Eax);
    EXPECT_TRUE(Firmware.PcdCalls.empty()) << std::hex << Eax;
  }
}

TEST_F(FamilyTokensTest, WithoutPcdProtocolNoTokenIsTouchedAndNextCallWorks) {
  Firmware.SetPcdProtocolInstalled(false);
  Firmware.Messages.clear();
  Option(569) = 0x01;
  Run();
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  const auto Reports = MessagesWithFormat(kAssertMessage);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Level, 0x80000000u);
  ASSERT_EQ(Reports[0].Args.size(), 1u);
  EXPECT_EQ(Reports[0].Args[0], EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.Pcd[485], kSeed485);

  Firmware.SetPcdProtocolInstalled(true);
  Run();
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(kSeeds, {kSeed485 | 0x20, kSeed498, kSeed591, kSeed559}));
}

// ---------------------------------------------------------------- the database
// The numbers are bare, so the hook first learns whether the database holds
// the four with the sizes it uses: GetNextToken from 0, which answers any
// number, and GetSize only of the four as the walk meets them. Once, at the
// first call that reaches the database.

const std::string kTokensMissing = "PCD tokens 485/498/559/591 not all there with their sizes: none is written\n";

TEST_F(FamilyTokensTest, FirstCallWalksTheDatabaseOnceUpToTheHighestToken) {
  Firmware.PcdSizes = {{3, 2}, {485, 4}, {486, 8}, {498, 8}, {559, 1}, {560, 4}, {591, 8}, {592, 1}, {700, 8}};
  Option(569) = 0x01;
  const Tokens Written{kSeed485 | 0x20, kSeed498, kSeed591, kSeed559};
  Run();
  const std::vector<PcdCall> Walk = {
      {"GetNextToken", 0, 3},     {"GetNextToken", 3, 485},   {"GetSize", 485, 4},        {"GetNextToken", 485, 486},
      {"GetNextToken", 486, 498}, {"GetSize", 498, 8},        {"GetNextToken", 498, 559}, {"GetSize", 559, 1},
      {"GetNextToken", 559, 560}, {"GetNextToken", 560, 591}, {"GetSize", 591, 8},
  };
  EXPECT_EQ(Firmware.PcdQueries, Walk);
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(kSeeds, Written));
  EXPECT_TRUE(MessagesWithFormat(kTokensMissing).empty());

  Firmware.PcdQueries.clear();
  Run();
  EXPECT_TRUE(Firmware.PcdQueries.empty());
  EXPECT_EQ(Firmware.PcdCalls, ExpectedCalls(Written, Written));
}

struct DatabaseCase {
  const char *Name;
  std::map<UINTN, UINTN> Sizes;  // number -> size in bytes
};

class FamilyTokensDatabaseTest : public FamilyTokensTest, public ::testing::WithParamInterface<DatabaseCase> {};

// A database not laid out for the hook: no token is read or written (the
// simulated database ends the run on any call outside it), one message says
// so, and the next call neither asks nor writes again.
TEST_P(FamilyTokensDatabaseTest, LeavesEveryTokenAloneAndSaysSoOnce) {
  Firmware.PcdSizes = GetParam().Sizes;
  for (const auto &[Number, Size] : Firmware.PcdSizes) {
    Firmware.Pcd[Number] = 0x5A5A5A5A5A5A5A5Aull & (Size == 8 ? ~0ull : (1ull << (8 * Size)) - 1);
  }
  const std::map<UINTN, uint64_t> Before = Firmware.Pcd;
  SetOptions(486, 98, 0x01);  // every option would change a bit
  Firmware.Messages.clear();
  Run();
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  EXPECT_EQ(MessagesWithFormat(kTokensMissing).size(), 1u);
  EXPECT_EQ(MessagesWithFormat(kTokensMissing).at(0).Level, 0x80000000u);
  const size_t Asked = Firmware.PcdQueries.size();
  Run();
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  EXPECT_EQ(Firmware.PcdQueries.size(), Asked);
  EXPECT_EQ(MessagesWithFormat(kTokensMissing).size(), 1u);
  EXPECT_EQ(Firmware.Pcd, Before);
}

std::map<UINTN, UINTN> Numbered(UINTN First, UINTN Last, UINTN Size) {
  std::map<UINTN, UINTN> Sizes;
  for (UINTN Number = First; Number <= Last; Number++) {
    Sizes[Number] = Size;
  }
  return Sizes;
}

std::map<UINTN, UINTN> FourWith(const std::map<UINTN, UINTN> &Changes) {
  std::map<UINTN, UINTN> Sizes = {{485, 4}, {498, 8}, {559, 1}, {591, 8}};
  for (const auto &[Number, Size] : Changes) {
    if (Size == 0) {
      Sizes.erase(Number);
    } else {
      Sizes[Number] = Size;
    }
  }
  return Sizes;
}

INSTANTIATE_TEST_SUITE_P(Databases, FamilyTokensDatabaseTest,
                         ::testing::Values(DatabaseCase{"Empty", {}},
                                           // As a platform build numbers its own few dozen tokens.
                                           DatabaseCase{"FiftyTokensOfItsOwn", Numbered(1, 52, 4)},
                                           DatabaseCase{"Token485Missing", FourWith({{485, 0}, {484, 4}, {486, 4}})},
                                           DatabaseCase{"Token498Missing", FourWith({{498, 0}, {497, 8}, {499, 8}})},
                                           DatabaseCase{"Token591Missing", FourWith({{591, 0}, {590, 8}})},
                                           DatabaseCase{"Token485OfEightBytes", FourWith({{485, 8}})},
                                           DatabaseCase{"Token559OfTwoBytes", FourWith({{559, 2}})},
                                           DatabaseCase{"Token591OfFourBytes", FourWith({{591, 4}})}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A database whose GetNextToken does not move forward cannot keep the walk
// going: it ends, and no token is touched.
unsigned gNextTokenCalls = 0;
EFI_STATUS EFIAPI RepeatsTheFirstToken(const EFI_GUID *, UINTN *Number) {
  ++gNextTokenCalls;
  *Number = 485;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GoesBack(const EFI_GUID *, UINTN *Number) {
  ++gNextTokenCalls;
  *Number = *Number == 0 ? 485 : 1;
  return EFI_SUCCESS;
}

struct WalkCase {
  const char *Name;
  PCD_GET_NEXT_TOKEN Answer;
};

class FamilyTokensWalkTest : public FamilyTokensTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(FamilyTokensWalkTest, ADatabaseWhoseNumbersDoNotGrowEndsTheWalk) {
  Firmware.PcdProtocol()->GetNextToken = GetParam().Answer;
  gNextTokenCalls = 0;
  Firmware.Messages.clear();
  Run();
  EXPECT_EQ(gNextTokenCalls, 2u);
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  EXPECT_EQ(MessagesWithFormat(kTokensMissing).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, FamilyTokensWalkTest,
                         ::testing::Values(WalkCase{"RepeatsTheFirstToken", &RepeatsTheFirstToken},
                                           WalkCase{"GoesBack", &GoesBack}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A platform may put a PCD protocol of its own in front of the database.
// Where the walk cannot run (a member it needs is NULL, or GetNextToken
// fails otherwise than by ending the space) or does not list the four in
// the default space, no token is read or written, and one message says why;
// the next call neither asks nor writes again. The four stay in the database
// by number throughout, with other numbers around them.
struct ProviderCase {
  const char *Name;
  bool NoGetNextToken, NoGetSize;
  EFI_STATUS NextTokenError;
  UINTN ErrorFrom;               // the first number GetNextToken fails for
  std::set<UINTN> Unlisted;      // default-space numbers the walk steps over
  std::map<UINTN, UINTN> Other;  // a further token space the walk is never given
  std::string Text;              // the one message, as printed
  size_t Queries;                // GetNextToken and GetSize calls of the first call
};

const std::string kMissingText = "PCD tokens 485/498/559/591 not all there with their sizes: none is written\n";
const std::map<UINTN, UINTN> kFourSizes = {{485, 4}, {498, 8}, {559, 1}, {591, 8}};
const std::set<UINTN> kFourNumbers = {485, 498, 559, 591};

class FamilyTokensProviderTest : public FamilyTokensTest, public ::testing::WithParamInterface<ProviderCase> {};

TEST_P(FamilyTokensProviderTest, WritesNoTokenAndSaysWhyOnce) {
  const ProviderCase &Case = GetParam();
  PCD_PROTOCOL *Pcd = Firmware.PcdProtocol();
  if (Case.NoGetNextToken) {
    Pcd->GetNextToken = nullptr;
  }
  if (Case.NoGetSize) {
    Pcd->GetSize = nullptr;
  }
  Firmware.PcdNextTokenError = Case.NextTokenError;
  Firmware.PcdNextTokenErrorFrom = Case.ErrorFrom;
  Firmware.PcdUnlisted = Case.Unlisted;
  Firmware.PcdSizes.insert({{1, 4}, {2, 8}, {600, 2}});
  Firmware.PcdOtherSpaceGuid = platform::kSettingsHookProtocolGuid;
  Firmware.PcdOtherSpace = Case.Other;
  SetOptions(486, 98, 0x01);  // every option would change a bit
  Firmware.Messages.clear();
  Run();
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  EXPECT_EQ(Firmware.PcdQueries.size(), Case.Queries);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Level, 0x80000000u);
  EXPECT_EQ(Firmware.Messages[0].Text, Case.Text);
  Run();
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  EXPECT_EQ(Firmware.PcdQueries.size(), Case.Queries);
  EXPECT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Pcd[485], kSeed485);
  EXPECT_EQ(Firmware.Pcd[559], kSeed559);
}

// A member left NULL reads as unsupported.
INSTANTIATE_TEST_SUITE_P(
    Providers, FamilyTokensProviderTest,
    ::testing::Values(
        ProviderCase{"BothMembersNull",
                     true,
                     true,
                     0,
                     0,
                     {},
                     {},
                     "PCD GetNextToken and GetSize: Unsupported, no token is written\n",
                     0},
        ProviderCase{
            "GetNextTokenNull", true, false, 0, 0, {}, {}, "PCD GetNextToken: Unsupported, no token is written\n", 0},
        ProviderCase{"GetSizeNull", false, true, 0, 0, {}, {}, "PCD GetSize: Unsupported, no token is written\n", 0},
        ProviderCase{"GetNextTokenFailsAtOnce",
                     false,
                     false,
                     platform::kUnsupported,
                     0,
                     {},
                     {},
                     "PCD GetNextToken: Unsupported, no token is written\n",
                     1},
        // 1, 2, 485 and 498 sized, then the error.
        ProviderCase{"GetNextTokenFailsAfter498",
                     false,
                     false,
                     platform::kDeviceError,
                     498,
                     {},
                     {},
                     "PCD GetNextToken: Device Error, no token is written\n",
                     7},
        // 1, 2, 600: the walk passes the highest of the four unasked.
        ProviderCase{"WalkSkipsTheFour", false, false, 0, 0, kFourNumbers, {}, kMissingText, 3},
        // 1, 2, 485, 498, 591: past 559 the walk ends.
        ProviderCase{"WalkSkips559", false, false, 0, 0, {559}, {}, kMissingText, 7},
        // Listed in another space only; the default space lists other numbers.
        ProviderCase{"FourInAnotherSpace", false, false, 0, 0, kFourNumbers, kFourSizes, kMissingText, 3}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Callers may run the hook at any priority level, but the configuration
// database raises to TPL_NOTIFY inside every call and may be looked up only
// up to it. Above TPL_NOTIFY every call acts as without the protocol (no
// token touched, not found reported), whether or not an earlier call at a
// lower level found it; at or below it a call finds the database, or uses
// the one found before.
class FamilyTokensTplTest : public FamilyTokensTest, public ::testing::WithParamInterface<std::vector<EFI_TPL>> {};

TEST_P(FamilyTokensTplTest, TouchesTheDatabaseOnlyUpToNotify) {
  const std::vector<PcdCall> Full = ExpectedCalls(kSeeds, {kSeed485 | 0x20, kSeed498, kSeed591, kSeed559});
  Option(569) = 0x01;
  bool Found = false;  // whether a call has looked the database up
  for (EFI_TPL Level : GetParam()) {
    SCOPED_TRACE(testing::Message() << "call at TPL " << Level);
    Seed(kSeeds);
    Firmware.Messages.clear();
    const unsigned LocatesBefore = Firmware.LocateCalls;
    Firmware.Tpl = Level;
    Run();
    EXPECT_EQ(Firmware.Tpl, Level);
    const auto Reports = MessagesWithFormat(kAssertMessage);
    if (Level <= platform::kTplNotify) {
      EXPECT_EQ(Firmware.PcdCalls, Full);
      EXPECT_TRUE(Reports.empty());
      EXPECT_EQ(Firmware.LocateCalls, LocatesBefore + (Found ? 0 : 1)) << "looked up once, then kept";
      Found = true;
    } else {
      EXPECT_TRUE(Firmware.PcdCalls.empty());
      EXPECT_EQ(Firmware.LocateCalls, LocatesBefore) << "no lookup above TPL_NOTIFY";
      EXPECT_EQ(Firmware.Pcd[485], kSeed485);
      ASSERT_EQ(Reports.size(), 1u);
      EXPECT_EQ(Reports[0].Args, (std::vector<uint64_t>{platform::kNotFound}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, FamilyTokensTplTest,
    ::testing::Values(std::vector<EFI_TPL>{platform::kTplApplication, platform::kTplHighLevel},
                      std::vector<EFI_TPL>{platform::kTplCallback, platform::kTplHighLevel, platform::kTplCallback},
                      std::vector<EFI_TPL>{platform::kTplNotify, platform::kTplNotify + 1, platform::kTplNotify},
                      std::vector<EFI_TPL>{platform::kTplHighLevel, platform::kTplApplication, platform::kTplHighLevel},
                      std::vector<EFI_TPL>{platform::kTplHighLevel, platform::kTplNotify}));

}  // namespace
