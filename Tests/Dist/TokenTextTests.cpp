// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hand-over README's account of the configuration tokens, held against
// the driver on the simulated platform: the token table (numbers, sizes and
// operations), the order of the calls, and what happens when a token is
// missing or of another size, or the whole protocol is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DriverFixture.h"

namespace {

struct TokenRow {
  UINTN Token;
  std::string Type;
  unsigned Bytes;
  std::string Read, Write;
};

std::vector<TokenRow> ReadmeTokens() {
  std::ifstream In(SETTINGS_DIST_README);
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Readme = Text.str();
  const std::regex Row(
      R"(\| (\d+) \| `gSettingsTokenSpaceGuid\.PcdSettingsToken(\d+)` \| `(UINT\d+)` \| (\d) bytes? \| `(Get\d+)` \| `(Set\d+)` \|)");
  std::vector<TokenRow> Rows;
  for (std::sregex_iterator It(Readme.begin(), Readme.end(), Row), End; It != End; ++It) {
    const std::smatch &M = *It;
    EXPECT_EQ(M[1].str(), M[2].str()) << "the name carries the number";
    Rows.push_back(
        {std::stoul(M[1].str()), M[3].str(), static_cast<unsigned>(std::stoul(M[4].str())), M[5].str(), M[6].str()});
  }
  return Rows;
}

class TokenTextTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Rows = ReadmeTokens();
    ASSERT_EQ(Rows.size(), 4u) << "the README's token table";
    ASSERT_EQ(Load(kSignatureA), EFI_SUCCESS);
    ASSERT_NE(HookProtocol(), nullptr);
    for (const TokenRow &Row : Rows) {
      Firmware.Pcd[Row.Token] = 0x5A5A5A5A5A5A5A5Aull;
    }
  }
  EFI_STATUS Call() {
    Firmware.PcdCalls.clear();
    Firmware.Messages.clear();
    HOOK_DATA Data{0, nullptr};
    return HookProtocol()->InvokeHook(HookProtocol(), &Data, HOOK_ID_FAMILY_TOKENS);
  }
  // What the README says one call does: read 485, write it, then read the
  // other three and write them in the table's order.
  std::vector<std::pair<std::string, UINTN>> Described() const {
    std::vector<std::pair<std::string, UINTN>> Calls = {{Rows[0].Read, Rows[0].Token}, {Rows[0].Write, Rows[0].Token}};
    for (size_t Index = 1; Index < Rows.size(); Index++) {
      Calls.push_back({Rows[Index].Read, Rows[Index].Token});
    }
    for (size_t Index = 1; Index < Rows.size(); Index++) {
      Calls.push_back({Rows[Index].Write, Rows[Index].Token});
    }
    return Calls;
  }
  std::vector<std::pair<std::string, UINTN>> Made() const {
    std::vector<std::pair<std::string, UINTN>> Calls;
    for (const sim::PcdCall &C : Firmware.PcdCalls) {
      Calls.push_back({C.Op, C.Token});
    }
    return Calls;
  }
  std::vector<TokenRow> Rows;
};

TEST_F(TokenTextTest, TableGivesTheCallsTheHookMakes) {
  const std::vector<std::pair<UINTN, std::string>> Documented = {
      {485, "UINT32"}, {498, "UINT64"}, {591, "UINT64"}, {559, "UINT8"}};
  for (size_t Index = 0; Index < Rows.size(); Index++) {
    const TokenRow &Row = Rows[Index];
    EXPECT_EQ(Row.Token, Documented[Index].first);
    EXPECT_EQ(Row.Type, Documented[Index].second);
    // Type, size and both operations name the same width.
    const std::string Bits = std::to_string(8 * Row.Bytes);
    EXPECT_EQ(Row.Type, "UINT" + Bits) << Row.Token;
    EXPECT_EQ(Row.Read, "Get" + Bits) << Row.Token;
    EXPECT_EQ(Row.Write, "Set" + Bits) << Row.Token;
  }
  EXPECT_EQ(Call(), EFI_SUCCESS);
  EXPECT_EQ(Made(), Described());
}

// The message the README quotes for a database that does not hold the four.
std::string ReadmeMissingMessage() {
  std::ifstream In(SETTINGS_DIST_README);
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Readme = Text.str();
  std::smatch M;
  const std::regex Block(R"(holds with another size:\*\*[\s\S]*?```\n *(.*)\n *```)");
  return std::regex_search(Readme, M, Block) ? M[1].str() + "\n" : "";
}

struct DatabaseCase {
  size_t Row;    // the README's row of the token
  bool Resized;  // held with another size (else not held)
};

class TokenTextDatabaseTest : public TokenTextTest, public ::testing::WithParamInterface<DatabaseCase> {};

// As the README says: no token read or written, on this call or the next,
// and its one message.
TEST_P(TokenTextDatabaseTest, TokenMissingOrResizedLeavesEveryTokenAlone) {
  const TokenRow &Row = Rows[GetParam().Row];
  if (GetParam().Resized) {
    Firmware.PcdSizes[Row.Token] = Row.Bytes == 8 ? 4 : 8;
  } else {
    Firmware.PcdSizes.erase(Row.Token);
  }
  const std::string Message = ReadmeMissingMessage();
  ASSERT_FALSE(Message.empty()) << "the README quotes the message";
  EXPECT_EQ(Call(), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  const auto Reports = MessagesWithFormat(Message);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Level, 0x80000000u);
  EXPECT_EQ(Call(), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  EXPECT_TRUE(Firmware.Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenTextDatabaseTest,
                         ::testing::Values(DatabaseCase{0, false}, DatabaseCase{1, false}, DatabaseCase{2, false},
                                           DatabaseCase{3, false}, DatabaseCase{0, true}, DatabaseCase{1, true},
                                           DatabaseCase{2, true}, DatabaseCase{3, true}),
                         [](const auto &Info) {
                           return std::string(Info.param.Resized ? "Resized" : "Missing") +
                                  std::to_string(Info.param.Row);
                         });

// The message the README quotes for a protocol of the platform's own that
// leaves both walk members NULL.
TEST_F(TokenTextTest, OwnProtocolWithoutTheWalkMembersGivesTheQuotedMessage) {
  std::ifstream In(SETTINGS_DIST_README);
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Readme = Text.str();
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Readme, M, std::regex(R"(of the platform's own\*\*[\s\S]*?```\n *(.*)\n *```)")));
  Firmware.PcdProtocol()->GetNextToken = nullptr;
  Firmware.PcdProtocol()->GetSize = nullptr;
  EXPECT_EQ(Call(), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, M[1].str() + "\n");
}

// The README's arrangement of the numbers (step 4 of "Configuration
// tokens"), as a build numbers it: 43 tokens of the platform's own, then the
// driver's token space in name order, fillers from 44 up to 592 and the four
// among them, then an eight-byte entry of a token space that sorts after.
// A count off by one anywhere before or between the four must leave every
// token alone; the fillers' size and the one past 591 are what make it so.
enum class Defect { None, TokenBefore, FillerMissing, FillerExtra };

struct ArrangementCase {
  const char *Name;
  UINTN FillerBytes;
  UINTN LastFiller;
  Defect What;
  UINTN At;  // the filler missing, or the one an extra filler follows
  bool Writes;
};

std::map<UINTN, UINTN> Arranged(const ArrangementCase &Case) {
  const std::map<UINTN, UINTN> Four = {{485, 4}, {498, 8}, {559, 1}, {591, 8}};
  std::vector<UINTN> Sizes(Case.What == Defect::TokenBefore ? 44 : 43, 4);
  for (UINTN Name = 44; Name <= std::max<UINTN>(Case.LastFiller, 591); Name++) {
    const auto It = Four.find(Name);
    if (It != Four.end()) {
      Sizes.push_back(It->second);
      continue;
    }
    if (!(Case.What == Defect::FillerMissing && Name == Case.At)) {
      Sizes.push_back(Case.FillerBytes);
    }
    if (Case.What == Defect::FillerExtra && Name == Case.At) {
      Sizes.push_back(Case.FillerBytes);
    }
  }
  Sizes.push_back(8);
  std::map<UINTN, UINTN> Numbered;
  for (size_t Index = 0; Index < Sizes.size(); Index++) {
    Numbered[Index + 1] = Sizes[Index];
  }
  return Numbered;
}

class TokenTextArrangementTest : public TokenTextTest, public ::testing::WithParamInterface<ArrangementCase> {};

TEST_P(TokenTextArrangementTest, OffByOneWritesNoToken) {
  const ArrangementCase &Case = GetParam();
  Firmware.PcdSizes = Arranged(Case);
  EXPECT_EQ(Call(), EFI_SUCCESS);
  if (Case.Writes) {
    EXPECT_EQ(Made(), Described());
  } else {
    EXPECT_TRUE(Firmware.PcdCalls.empty());
    EXPECT_EQ(MessagesWithFormat(ReadmeMissingMessage()).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fillers, TokenTextArrangementTest,
    ::testing::Values(
        // As the README has it: two-byte fillers up to 592.
        ArrangementCase{"AsArranged", 2, 592, Defect::None, 0, true},
        ArrangementCase{"OneTokenMoreBefore", 2, 592, Defect::TokenBefore, 0, false},
        ArrangementCase{"OneFillerTooFewBelow485", 2, 592, Defect::FillerMissing, 100, false},
        ArrangementCase{"OneFillerTooManyBelow485", 2, 592, Defect::FillerExtra, 100, false},
        ArrangementCase{"OneFillerTooFewBelow498", 2, 592, Defect::FillerMissing, 490, false},
        ArrangementCase{"OneFillerTooFewBelow559", 2, 592, Defect::FillerMissing, 520, false},
        ArrangementCase{"OneFillerTooManyBelow559", 2, 592, Defect::FillerExtra, 558, false},
        ArrangementCase{"OneFillerTooFewBelow591", 2, 592, Defect::FillerMissing, 580, false},
        ArrangementCase{"OneFillerTooManyBelow591", 2, 592, Defect::FillerExtra, 590, false},
        // Why: one-byte fillers pass for 559, and without 592 the entry
        // after the four passes for 591.
        ArrangementCase{"OneByteFillersOneTooFewBelow559", 1, 590, Defect::FillerMissing, 520, true},
        ArrangementCase{"NoFillerAfter591OneTooFewBelow591", 2, 590, Defect::FillerMissing, 580, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(TokenTextTest, NoProtocolWritesNothingReportsAndTriesAgain) {
  Firmware.SetPcdProtocolInstalled(false);
  EXPECT_EQ(Call(), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.PcdCalls.empty());
  const auto Reports = MessagesWithFormat(kAssertMessage);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Level, 0x80000000u);
  ASSERT_EQ(Reports[0].Args.size(), 1u);
  EXPECT_EQ(Reports[0].Args[0], EFI_NOT_FOUND);
  Firmware.SetPcdProtocolInstalled(true);
  EXPECT_EQ(Call(), EFI_SUCCESS);
  EXPECT_EQ(Made(), Described());
}

}  // namespace
