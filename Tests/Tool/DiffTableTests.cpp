// SPDX-License-Identifier: BSD-2-Clause-Patent
// diff, export and table, driven through the binary.
#include "ToolHarness.h"

namespace tooltest {
namespace {

// Each test writes records or tables to files, runs the tool on them and checks its exit status,
// text and JSON. The diff tests start from two equal records and edit one, so a test knows exactly
// which bytes differ. The table tests start from a table that the export command makes from the
// default record, then damage copies of it. Status 0 stands for records that agree or a table that
// is valid, and 1 for a difference or a fault found; diff gives 2 when it cannot compare at all.
class DiffTest : public ToolTest {
 protected:
  // An override replaces the base SetUp, so it has to be called here, before anything else uses
  // the session.
  void SetUp() override {
    ToolTest::SetUp();
    A = Defaults();
    B = A;
  }
  // Both records are written again on each call, so a test may edit B between two calls and the
  // second one sees the new bytes.
  ToolResult Diff(const std::vector<std::string> &Extra = {}) {
    std::vector<std::string> Args = {"diff", Store("a.bin", A), Store("b.bin", B)};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    return Tool(Args);
  }
  Bytes A, B;
};

TEST_F(DiffTest, SameRecordsGiveZeroAndNoRows) {
  const ToolResult R = Diff();
  EXPECT_EQ(R.Status, 0);
  // Equal records print nothing at all, not even a summary line.
  EXPECT_EQ(R.Out, "");
}

TEST_F(DiffTest, DifferingOptionsAreListedSideBySide) {
  PutLe(B, 40, 4, 0x11223344);  // option 7
  B[638] = 0;                   // option 485
  const ToolResult R = Diff();
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Out.find("     7      40     32  0x00000001  0x11223344"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("   485     638      8  0xFF        0x00"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("2 options differ."), std::string::npos) << R.Out;

  const ToolResult J = Diff({"--json"});
  EXPECT_EQ(J.Status, 1);
  // With exceptions turned off, output that is not JSON does not throw inside parse.
  const Json Doc = Json::parse(J.Out, nullptr, false);
  EXPECT_EQ(Doc["same"], false);
  // JSON carries plain numbers: 287454020 is 0x11223344 and 255 is 0xFF. Comparing the whole array
  // also fixes the order of the rows and rules out extra ones.
  const Json Expected = Json::parse(R"([{"id":7,"offset":40,"width":32,"a":1,"b":287454020},
                                        {"id":485,"offset":638,"width":8,"a":255,"b":0}])");
  EXPECT_EQ(Doc["options"], Expected);
}

TEST_F(DiffTest, ByteThirtyTwoCountsButHeaderAndTailDoNot) {
  // Byte 32 lies just before the first option, which starts at byte 33, yet a change in it alone
  // makes the records differ.
  B[32] = 0x00;
  EXPECT_EQ(Diff().Status, 1);
  // Put back, so that the next runs see changes only in the header (bytes 0 to 3) and past the
  // last option byte, 638. Left in place, it would keep the status at 1.
  B[32] = A[32];
  PutLe(B, 0, 4, 0x41E78B2B);
  B[1000] = 0x55;
  const ToolResult R = Diff();
  EXPECT_EQ(R.Status, 0);
  EXPECT_NE(R.Out.find("header and the tail differ"), std::string::npos) << R.Out;
  const Json Doc = Json::parse(Diff({"--json"}).Out, nullptr, false);
  EXPECT_EQ(Doc["same"], true);
  EXPECT_EQ(Doc["header_differs"], true);
  EXPECT_EQ(Doc["tail_differs"], true);
}

// A record of the wrong size, an absent file and a missing second argument all give 2, which keeps
// 1 free to mean that two readable records differ.
TEST_F(DiffTest, TroubleIsTwo) {
  EXPECT_EQ(Tool({"diff", Store("a.bin", A), Store("short.bin", Bytes(100))}).Status, 2);
  const ToolResult Missing = Tool({"diff", Store("a.bin", A), Path("absent")});
  EXPECT_EQ(Missing.Status, 2);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(Missing.Err.rfind("settings-tool: ", 0), 0u);
  EXPECT_EQ(Tool({"diff", Store("a.bin", A)}).Status, 2);
}

// The "$INV" table that the driver exports for the default record.
class TableTest : public ToolTest {
 protected:
  // The assertion is fatal on purpose: googletest skips the test body after a fatal failure in
  // SetUp, so no test runs on an empty table.
  void SetUp() override {
    ToolTest::SetUp();
    const ToolResult R = Tool({"export", Store("rec.bin", Defaults()), "-o", Path("table.bin")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    Table = ReadBytes(Path("table.bin"));
  }
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. The JSON is expected for a faulty table too, with status 1.
  Json Check(const Bytes &Data, int ExpectedStatus) {
    const ToolResult R = Tool({"table", "--json", Store("t.bin", Data)});
    EXPECT_EQ(R.Status, ExpectedStatus) << R.Out << R.Err;
    return Json::parse(R.Out, nullptr, false);
  }
  // Matches part of a message, so the expected texts below need only the words that identify the
  // problem.
  static bool Mentions(const Json &Doc, const std::string &Text) {
    for (const Json &Problem : Doc["problems"]) {
      if (Problem.get<std::string>().find(Text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Tests change a copy of this, never the table itself.
  Bytes Table;
};

TEST_F(TableTest, ExportedTableIsValidAndLaidOutAsDocumented) {
  // The end marker at byte 2096 takes two bytes, hence 2098.
  ASSERT_EQ(Table.size(), 2098u);
  const Json Doc = Check(Table, 0);
  EXPECT_EQ(Doc["valid"], true);
  EXPECT_EQ(Doc["signature"], 0x564E4924u);
  EXPECT_EQ(Doc["version"], 1);
  EXPECT_EQ(Doc["end_marker"], 2096);
  ASSERT_EQ(Doc["entries"].size(), 486u);
  // An entry is a two-byte id, a type byte and the value, so 4, 5 or 7 bytes here. From the
  // 32-byte header on, 440 entries of 4 bytes end at 1792, 9 of 5 bytes at 1837 and 37 of 7 bytes
  // at 2096. A changed count of any width moves all later positions.
  const struct {
    size_t Index;
    int Position, Id, Width;
    uint64_t Value;
  } Landmarks[] = {
      {0, 32, 0, 8, 0xFF},          // first entry: option 0, record byte 33
      {439, 1788, 485, 8, 0xFF},    // last 8-bit entry
      {440, 1792, 12, 16, 0x0FF5},  // first 16-bit entry
      {449, 1837, 7, 32, 1},        // first 32-bit entry
      {485, 2089, 309, 32, 0xA28},  // last entry
  };
  for (const auto &L : Landmarks) {
    const Json &Entry = Doc["entries"][L.Index];
    EXPECT_EQ(Entry["position"], L.Position) << L.Index;
    EXPECT_EQ(Entry["id"], L.Id) << L.Index;
    EXPECT_EQ(Entry["width"], L.Width) << L.Index;
    EXPECT_EQ(Entry["value"], L.Value) << L.Index;
  }
  const ToolResult Text = Tool({"table", Path("table.bin")});
  EXPECT_EQ(Text.Status, 0);
  EXPECT_NE(Text.Out.find("Entries: 486 (440 of 8 bits, 9 of 16 bits, 37 of 32 bits, 0 of 64 bits)"), std::string::npos)
      << Text.Out;
}

TEST_F(TableTest, BytesTheDriverLeavesAloneDoNotMatter) {
  Bytes Data = Table;
  std::fill(Data.begin() + 8, Data.begin() + 32, 0xFF);  // header rest
  // Byte 34 follows the first entry's id at 32 and 33. Only bits 0 and 1 give the width; 0xFC
  // leaves them at 0, so the entry stays 8 bits wide while the type is reported whole.
  Data[34] |= 0xFC;                                      // type bits 2-7 of the first entry
  Data.insert(Data.end(), 9, 0xAA);                      // the rest of a 2107-byte buffer
  const Json Doc = Check(Data, 0);
  EXPECT_EQ(Doc["trailing_bytes"], 9);
  EXPECT_EQ(Doc["entries"][0]["type"], 0xFC);
  EXPECT_EQ(Doc["entries"][0]["width"], 8);
}

TEST_F(TableTest, FaultsAreFoundAndNamed) {
  // Offsets follow from the entry layout. The second entry starts at 36, so giving it id 0 repeats
  // option 0 and loses option 1. The last entry starts at 2089 with its type at 2091 and its value
  // at 2092 to 2095: a cut to 2094 leaves half the value, a cut to 2091 only the id. A cut to 2096
  // removes just the end marker.
  const struct {
    const char *Name;
    std::function<void(Bytes &)> Break;
    std::vector<std::string> Problems;
  } Cases[] = {
      {"signature", [](Bytes &T) { T[0] = 'X'; }, {"is not \"$INV\""}},
      {"version", [](Bytes &T) { T[4] = 2; }, {"version 2, expected 1"}},
      {"unknown id",
       [](Bytes &T) { PutLe(T, 32, 2, 486); },
       {"option 486 is not in the catalogue", "1 of the 486 options missing: 0"}},
      {"duplicate id", [](Bytes &T) { PutLe(T, 36, 2, 0); }, {"option 0 occurs a second time", "missing: 1"}},
      {"16-bit option as 8-bit", [](Bytes &T) { T[1792 + 2] = 0; }, {"entry at byte 1792: option 12 has width code 0"}},
      {"no end marker", [](Bytes &T) { T.resize(2096); }, {"no end marker"}},
      {"cut in a value",
       [](Bytes &T) { T.resize(2094); },
       {"entry at byte 2089 (option 309, 32-bit) is cut off in its value"}},
      {"cut before a type", [](Bytes &T) { T.resize(2091); }, {"(option 309) is cut off before its type byte"}},
      {"header only", [](Bytes &T) { T.resize(32); }, {"no end marker", "486 of the 486 options missing"}},
      {"shorter than a header", [](Bytes &T) { T.resize(10); }, {"shorter than the 32-byte header"}},
  };
  for (const auto &Case : Cases) {
    // A fresh copy for each case, so that faults do not add up.
    Bytes Data = Table;
    Case.Break(Data);
    const Json Doc = Check(Data, 1);
    EXPECT_EQ(Doc["valid"], false) << Case.Name;
    for (const std::string &Problem : Case.Problems) {
      EXPECT_TRUE(Mentions(Doc, Problem)) << Case.Name << ": " << Problem << " not in " << Doc["problems"];
    }
  }
  Bytes Broken = Table;
  Broken[0] = 'X';
  const ToolResult Text = Tool({"table", Store("broken.bin", Broken)});
  EXPECT_EQ(Text.Status, 1);
  EXPECT_NE(Text.Out.find("Problems:"), std::string::npos);
  // The whole error text is compared: a wrong signature must count as one problem and bring no
  // others with it.
  EXPECT_EQ(Text.Err, "settings-tool: " + Path("broken.bin") + ": not a valid option table (1 problem)\n");
}

}  // namespace
}  // namespace tooltest
