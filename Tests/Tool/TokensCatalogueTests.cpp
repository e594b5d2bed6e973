// SPDX-License-Identifier: BSD-2-Clause-Patent
// tokens, catalogue and the command line as a whole, driven through the binary.
#include "ToolHarness.h"

namespace tooltest {
namespace {

// Checks how option bytes in a settings record change the bits of four tokens, where the catalogue
// places each option, and which exit status the command line gives. The token tests start from the
// tool's default record, overwrite bytes at absolute offsets and mostly go through After, which
// stores the record, passes starting token values and gathers the results from the JSON report.
// The remaining tests use ToolTest directly. The fixture gives each test its own scratch folder,
// so rec.bin is shared only between steps of one test.
class TokensTest : public ToolTest {
 protected:
  // The four token values after the hook, by token number.
  std::map<int, uint64_t> After(const Bytes &Record, const std::vector<std::string> &Pcd) {
    std::vector<std::string> Args = {"tokens", "--json", Store("rec.bin", Record)};
    for (const std::string &Value : Pcd) {
      Args.insert(Args.end(), {"--pcd", Value});
    }
    // Doc is a named local because the loop below holds a reference into it.
    const Json Doc = ToolJson(Args);
    std::map<int, uint64_t> Values;
    for (const Json &Token : Doc["tokens"]) {
      Values[Token["token"]] = Token["after"];
    }
    return Values;
  }
};

TEST_F(TokensTest, DefaultRecordWritesBackWhatItRead) {
  const std::vector<std::string> Pcd = {"485=0x12345678", "498=0xFEDCBA9876543210", "591=0x0123456789ABCDEF",
                                        "559=0xA5"};
  const std::map<int, uint64_t> Expected = {
      {485, 0x12345678}, {498, 0xFEDCBA9876543210}, {591, 0x0123456789ABCDEF}, {559, 0xA5}};
  // Comparing whole maps also fails on a missing or an extra token, not just on a wrong value.
  EXPECT_EQ(After(Defaults(), Pcd), Expected);
}

TEST_F(TokensTest, OptionsDriveTheirBits) {
  Bytes Record = Defaults();
  // The offsets in this test are the option number plus 153: 416 + 153 = 569.
  Record[569] = 0;     // option 416: token 485 bit 5 cleared
  Record[577] = 0x10;  // option 424: token 485 bit 12 set
  Record[486] = 0xFF;  // option 333: token 498 bit 0 set
  Record[549] = 0;     // option 396: token 498 bit 63 cleared
  Record[550] = 1;     // option 397 sets and loads option 398 = 5: bits 32-35 become 0xB
  Record[551] = 5;
  Record[561] = 0x0E;  // option 408: token 559 bit 7 set
  // For token 591, option 397 sets bit 32 and the value 5 (101) fills bits 33-35, giving 1011, or
  // 0xB. For token 485, 0xFFFFEFFF gains bit 12 and loses bit 5, giving 0xFFFFFFDF.
  const std::map<int, uint64_t> Expected = {
      {485, 0xFFFFFFDF}, {498, 0x7FFFFFFFFFFFFFFF}, {591, 0x0000000B00000000}, {559, 0x80}};
  EXPECT_EQ(After(Record, {"485=0xFFFFEFFF", "498=0xFFFFFFFFFFFFFFFE", "591=0"}), Expected);
}

TEST_F(TokensTest, Token591ByteFourRebuiltFromItsTwoFields) {
  Bytes Record = Defaults();
  Record[550] = 1;  // option 397 sets, with option 398 = 0
  Record[551] = 0;
  Record[552] = 0;  // option 399 clears bit 4 and keeps bits 5-7
  // Starting from 0xFF, the low nibble becomes 1 (bit 32 set, value 0 above it) and the high
  // nibble loses only bit 36, leaving 0xE.
  EXPECT_EQ(After(Record, {"591=0x000000FF00000000"})[591], 0x000000E100000000u);
  Record[552] = 1;  // option 399 sets, with option 400 = 0x0F: bits 36-39 all set
  Record[553] = 0x0F;
  // The low nibble is still 1 because bytes 550 and 551 keep their earlier values.
  EXPECT_EQ(After(Record, {"591=0"})[591], 0x000000F100000000u);
}

TEST_F(TokensTest, ReportsEachDrivenBitAndTheCallsInOrder) {
  Bytes Record = Defaults();
  Record[550] = 1;
  Record[551] = 5;
  const Json Doc = ToolJson({"tokens", "--json", Store("rec.bin", Record)});
  std::vector<std::string> Calls;
  for (const Json &Call : Doc["calls"]) {
    Calls.push_back(Call["op"].get<std::string>() + " " + std::to_string(Call["token"].get<int>()));
  }
  // The order is part of the check: both 64-bit tokens and token 559 are read before any of the
  // three is written.
  const std::vector<std::string> ExpectedCalls = {"Get32 485", "Set32 485", "Get64 498", "Get64 591",
                                                  "Get8 559",  "Set64 498", "Set64 591", "Set8 559"};
  EXPECT_EQ(Calls, ExpectedCalls);
  // A token outside this map makes at() throw, which fails the test.
  const std::map<int, size_t> DrivenBits = {{485, 11}, {498, 64}, {591, 8}, {559, 8}};
  for (const Json &Token : Doc["tokens"]) {
    EXPECT_EQ(Token["bits"].size(), DrivenBits.at(Token["token"])) << Token["token"];
    if (Token["token"] == 591) {
      // The eight driven bits of token 591 start at bit 32, so index 2 is bit 34. Option 398
      // starts at bit 33, which makes this bit 1 of its value.
      const Json &Bit34 = Token["bits"][2];
      EXPECT_EQ(Bit34["bit"], 34);
      EXPECT_EQ(Bit34["option"], 398);
      EXPECT_EQ(Bit34["offset"], 551);
      EXPECT_EQ(Bit34["after"], 0);  // 5 is 101 in binary: bit 1 of the value is clear
    }
  }
  // Reuses the rec.bin stored above, now without --json, to check the text form of the same
  // result.
  const ToolResult Text = Tool({"tokens", Path("rec.bin")});
  EXPECT_EQ(Text.Status, 0);
  EXPECT_NE(Text.Out.find("Token 591 (64 bits): 0x0000000000000000 -> 0x0000000B00000000"), std::string::npos)
      << Text.Out;
}

TEST_F(TokensTest, RejectsBadTokenValues) {
  const std::string Record = Store("rec.bin", Defaults());
  // Status 1 marks a value that is too wide for its token, not a number, or meant for a token
  // outside the four; 2 marks an argument without "=". The widest 64-bit value must still pass.
  const struct {
    std::string Pcd;
    int Status;
  } Cases[] = {{"485=0x100000000", 1},        {"559=256", 1}, {"500=1", 1}, {"485=zz", 1}, {"485=1", 0},
               {"498=0xFFFFFFFFFFFFFFFF", 0}, {"485", 2}};
  for (const auto &Case : Cases) {
    const ToolResult R = Tool({"tokens", Record, "--pcd", Case.Pcd});
    EXPECT_EQ(R.Status, Case.Status) << Case.Pcd << ": " << R.Err;
  }
  // Giving the same token twice is an error, even when each value alone would be accepted.
  EXPECT_EQ(Tool({"tokens", Record, "--pcd", "485=1", "--pcd", "485=2"}).Status, 1);
  EXPECT_EQ(Tool({"tokens", Store("short.bin", Bytes(5))}).Status, 1);
}

TEST_F(ToolTest, CatalogueListsEveryOptionWhereTheLayoutPutsIt) {
  const Json Doc = ToolJson({"catalogue", "--json"});
  // ASSERT stops the test here, since the indexing below needs all 486 entries.
  ASSERT_EQ(Doc["options"].size(), 486u);
  std::map<int, int> PerWidth;
  for (size_t Id = 0; Id < 486; Id++) {
    EXPECT_EQ(Doc["options"][Id]["id"], Id);
    PerWidth[Doc["options"][Id]["width"]]++;
  }
  // The widths add up to 440 + 9 * 2 + 37 * 4 = 606 bytes. Counted from offset 33 they end at 639,
  // just past option 485 at 638.
  EXPECT_EQ(PerWidth, (std::map<int, int>{{8, 440}, {16, 9}, {32, 37}}));
  const struct {
    int Id, Offset, Width;
    uint64_t Default;
  } Rows[] = {{0, 33, 8, 0xFF},      {7, 40, 32, 1},      {12, 48, 16, 0x0FF5},
              {238, 343, 8, 0},      {287, 418, 16, 1},   {305, 443, 32, 0xFFFCFFFF},
              {309, 459, 32, 0xA28}, {310, 463, 8, 0x00}, {485, 638, 8, 0xFF}};
  for (const auto &Row : Rows) {
    const Json &Option = Doc["options"][Row.Id];
    EXPECT_EQ(Option["offset"], Row.Offset) << Row.Id;
    EXPECT_EQ(Option["width"], Row.Width) << Row.Id;
    EXPECT_EQ(Option["default"], Row.Default) << Row.Id;
  }
  // Option 238 is byte 343, the one the board override sets from pin 60.
  EXPECT_EQ(Doc["options"][238]["board_override"], true);
}

TEST_F(ToolTest, RedfishRegistryHasOneIntegerAttributePerOption) {
  const Json Doc = ToolJson({"catalogue", "--redfish"});
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Doc["@odata.type"].get<std::string>().rfind("#AttributeRegistry.", 0), 0u);
  for (const char *Required : {"Id", "Name", "Language", "OwningEntity", "RegistryVersion"}) {
    EXPECT_TRUE(Doc.contains(Required)) << Required;
  }
  const Json &Attributes = Doc["RegistryEntries"]["Attributes"];
  ASSERT_EQ(Attributes.size(), 487u);  // every option and byte 32
  const struct {
    int Id;
    uint64_t Upper, Default;
  } Rows[] = {{0, 255, 255}, {7, 4294967295u, 1}, {12, 65535, 0x0FF5}, {238, 255, 0}};
  // The upper bound follows from the width: 16 bits give 65535. Indexing by Id also checks that
  // these options sit at their own number in the array.
  for (const auto &Row : Rows) {
    const Json &A = Attributes[Row.Id];
    EXPECT_EQ(A["AttributeName"], "Option" + std::to_string(Row.Id));
    EXPECT_EQ(A["Type"], "Integer");
    EXPECT_EQ(A["LowerBound"], 0);
    EXPECT_EQ(A["UpperBound"], Row.Upper) << Row.Id;
    EXPECT_EQ(A["DefaultValue"], Row.Default) << Row.Id;
  }
  // A record's attributes object names exactly the registry's attributes.
  const Json Record = ToolJson({"show", "--redfish", Store("rec.bin", Defaults())});
  std::set<std::string> Names;
  for (const Json &A : Attributes) {
    Names.insert(A["AttributeName"]);
  }
  std::set<std::string> Shown;
  for (const auto &[Name, Value] : Record["Attributes"].items()) {
    Shown.insert(Name);
  }
  // Sets ignore order but catch a name that is on one side only.
  EXPECT_EQ(Shown, Names);
}

TEST_F(ToolTest, EveryCommandHasHelp) {
  for (const char *Command : {"show", "defaults", "set", "diff", "table", "export", "tokens", "catalogue"}) {
    // Help must succeed without the operands a command otherwise needs; show alone is a usage
    // error.
    const ToolResult R = Tool({Command, "--help"});
    EXPECT_EQ(R.Status, 0) << Command;
    EXPECT_NE(R.Out.find("Usage:"), std::string::npos) << Command;
    EXPECT_NE(R.Out.find(Command), std::string::npos) << Command;
  }
  EXPECT_EQ(Tool({"--help"}).Status, 0);
}

TEST_F(ToolTest, UsageErrorsAreTwo) {
  const std::vector<std::vector<std::string>> Cases = {{},
                                                       {"frobnicate"},
                                                       {"show"},
                                                       {"show", "a", "b"},
                                                       {"catalogue", "--json", "--redfish"},
                                                       {"show", "--bogus", "x"},
                                                       {"show", "--format", "hex", "x"}};
  for (const auto &Args : Cases) {
    const ToolResult R = Tool(Args);
    // The empty case has no Args[0] to print.
    EXPECT_EQ(R.Status, 2) << (Args.empty() ? "(none)" : Args[0]);
    EXPECT_EQ(R.Err.rfind("settings-tool: ", 0), 0u) << R.Err;
  }
}

}  // namespace
}  // namespace tooltest
