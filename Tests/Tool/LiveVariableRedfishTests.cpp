// SPDX-License-Identifier: BSD-2-Clause-Patent
// The live variable (an efivarfs folder stood in for by a plain one) and
// Redfish settings bodies, driven through the binary.
#include <set>

#include "LiveFixture.h"

namespace tooltest {
namespace {

// Runs the tool's binary and judges it from outside, by exit status, messages and the bytes left
// on disk. The live-variable cases plant a file at Variable or leave it absent, run a command with
// Live, and compare the whole file with WithAttributes of an expected record. The body cases send
// JSON text through SetBody and look at out.bin. Expected records are Record with a few fields
// patched at the offsets below, so they do not come from the command under test. Steps inside one
// test share a folder, and later steps often build on what earlier ones stored.
constexpr size_t kOption7 = 40;     // 32 bits
constexpr size_t kOption12 = 48;    // 16 bits
constexpr size_t kOption301 = 433;  // 32 bits
constexpr size_t kOption485 = 638;  // 8 bits
constexpr size_t kByte32 = 32;

// Three runs build on each other: defaults creates the file, set changes it, and a second set asks
// for a value that is already there.
TEST_F(LiveVariableTest, CreatesAMissingVariableWithRuntimeAccess) {
  const ToolResult R = Tool({"defaults", Live});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Has(R.Out, "created with attributes 0x00000007")) << R.Out;
  // Attributes lead the file as four little-endian bytes, 07 00 00 00, and the 1663-byte record
  // follows, 1667 bytes in all.
  EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Record));
  EXPECT_EQ(VariableFolder(), std::vector<std::string>{kVariableFile}) << "no temporary file may be left";

  // set then starts from the live variable and writes it back.
  ASSERT_EQ(Tool({"set", Live, "7=2", "Option485=0x5A"}).Status, 0);
  // An option can be named by number (7) or by attribute name (Option485), both in one command.
  // Bytes 40 to 43 become 02 00 00 00 and byte 638 becomes 0x5A; the other bytes must stay at
  // their defaults.
  Bytes Expected = Record;
  PutLe(Expected, kOption7, 4, 2);
  Expected[kOption485] = 0x5A;
  EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Expected));

  // Asking for what is already stored writes nothing: the firmware's flash
  // is not worn for it.
  const ToolResult Again = Tool({"set", Live, "7=2"});
  EXPECT_EQ(Again.Status, 0) << Again.Err;
  EXPECT_TRUE(Has(Again.Out, "nothing written")) << Again.Out;
}

// A rewrite carries over the attributes found in the file, except the append bit 0x40: 0x47 is
// written back as 0x07, while 0x27 stays 0x27.
TEST_F(LiveVariableTest, KeepsTheStoredAttributesButNeverAppends) {
  const struct {
    uint32_t Stored, Written;
  } Cases[] = {
      {0x7, 0x7},    // non-volatile, boot-service and runtime access
      {0x6, 0x6},    // a volatile variable stays volatile
      {0x27, 0x27},  // other bits are the firmware's business
      {0x47, 0x7},   // append-write would add the record to the stored data
  };
  for (const auto &Case : Cases) {
    // The file is planted afresh for each case. Otherwise option 12 would already hold 0x1000 from
    // the round before, the tool would have nothing to write, and the attributes would go
    // untested.
    WriteBytes(Variable, WithAttributes(Case.Stored, Record));
    const ToolResult R = Tool({"set", Live, "12=0x1000"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    Bytes Expected = Record;
    PutLe(Expected, kOption12, 2, 0x1000);
    EXPECT_EQ(ReadBytes(Variable), WithAttributes(Case.Written, Expected)) << std::hex << Case.Stored;
  }
}

// Runtime access is bit 0x4, which 0x3, 0x1 and 0x0 all lack. The defaults command is refused even
// though the record it would store equals the one already there, so the attribute check does not
// depend on there being a change.
TEST_F(LiveVariableTest, RefusesAVariableWithoutRuntimeAccess) {
  for (uint32_t Attributes : {0x3u, 0x1u, 0x0u}) {
    const Bytes Stored = WithAttributes(Attributes, Record);
    WriteBytes(Variable, Stored);
    for (const std::vector<std::string> &Args :
         {std::vector<std::string>{"set", Live, "7=2"}, std::vector<std::string>{"defaults", Live}}) {
      const ToolResult R = Tool(Args);
      EXPECT_EQ(R.Status, 1) << Args[0] << " " << Attributes;
      EXPECT_TRUE(Has(R.Err, "without runtime access")) << R.Err;
      EXPECT_TRUE(Has(R.Err, "nothing written")) << R.Err;
      EXPECT_EQ(ReadBytes(Variable), Stored);
    }
  }
}

TEST_F(LiveVariableTest, ReadingCommandsTakeTheLiveVariable) {
  // The folder exists but holds no file yet, which must be reported as a missing variable. The
  // next command names a folder that does not exist; its argument differs from Live, so the
  // fixture's Tool adds no --plain-folder to it.
  const ToolResult Missing = Tool({"show", Live});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_TRUE(Has(Missing.Err, "no such variable")) << Missing.Err;
  EXPECT_EQ(Tool({"show", "--efivarfs=" + Path("no-such-folder")}).Status, 1);

  Bytes Stored = Record;
  // Option 7 is 1 by default, so 9 makes exactly one option differ from the defaults; the diff
  // below counts on that.
  PutLe(Stored, kOption7, 4, 9);
  WriteBytes(Variable, WithAttributes(0x7, Stored));
  const std::string Plain = Store("plain.bin", Stored);
  // The same record is read once behind four attribute bytes and once as a plain file. Equal
  // options show that the attribute bytes are taken off before the offsets are applied.
  EXPECT_EQ(ToolJson({"show", Live, "--json"})["options"], ToolJson({"show", Plain, "--json"})["options"]);
  const ToolResult Diff = Tool({"diff", Live, Store("defaults.bin", Record)});
  // For diff, status 1 means that differences were found and 0 that there are none, so 1 is not a
  // failure here.
  EXPECT_EQ(Diff.Status, 1) << Diff.Err;
  EXPECT_TRUE(Has(Diff.Out, "1 option differs")) << Diff.Out;
  EXPECT_EQ(Tool({"diff", Live, Plain}).Status, 0);
  Json LiveTokens = ToolJson({"tokens", Live, "--json"}), PlainTokens = ToolJson({"tokens", Plain, "--json"});
  // The two runs read different files, so the member that tells them apart is dropped before the
  // rest is compared.
  LiveTokens.erase("file");
  PlainTokens.erase("file");
  EXPECT_EQ(LiveTokens, PlainTokens);

  // A FILE given to set is the source; the live variable is the target.
  ASSERT_EQ(Tool({"set", Live, Store("source.bin", Record), "12=7"}).Status, 0);
  // The expected record starts from Record, not Stored: option 7 must fall from 9 back to 1,
  // because the source file replaces the live record as the starting point.
  Bytes Expected = Record;
  PutLe(Expected, kOption12, 2, 7);
  EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Expected));
}

// These are errors of the command line: two targets for set and for defaults, a set with nothing
// to set, a diff with one side, and a show with two inputs. No variable is stored here, so status
// 2 rather than 1 also shows that the command line is judged before the variable is looked for.
TEST_F(LiveVariableTest, OneTargetOnly) {
  const std::string Out = Path("out.bin");
  for (const std::vector<std::string> &Args :
       {std::vector<std::string>{"set", Live, "7=2", "-o", Out}, std::vector<std::string>{"defaults", Live, "-o", Out},
        std::vector<std::string>{"set", Live}, std::vector<std::string>{"diff", Live},
        std::vector<std::string>{"show", Live, Path("x.bin")}}) {
    EXPECT_EQ(Tool(Args).Status, 2) << Args[0] << " " << Args.back();
  }
  EXPECT_FALSE(std::filesystem::exists(Out));
  EXPECT_TRUE(VariableFolder().empty());
}

TEST_F(LiveVariableTest, AFailedWriteLeavesTheOldVariable) {
  // The limit stops the write after 1024 of its 1667 bytes.
  const Bytes Stored = WithAttributes(0x7, Record);
  WriteBytes(Variable, Stored);
  // Option 7 sits at byte 44 of the file and option 485 at byte 642, counting the four attribute
  // bytes. Both lie below the 1024-byte limit, so a cut-off write left in place would show up as
  // changed bytes in the comparison below.
  const ToolResult Changed = ToolWithFileLimit({"set", Live, "7=2", "485=0"}, 1024);
  EXPECT_EQ(Changed.Status, 1);
  EXPECT_TRUE(Has(Changed.Err, "write failed")) << Changed.Err;
  EXPECT_TRUE(Has(Changed.Err, "the variable is as it was")) << Changed.Err;
  EXPECT_EQ(ReadBytes(Variable), Stored);

  // With the file gone, the same limit now hits a create. There is no old content to go back to,
  // so the folder must end up empty, with neither a partial variable nor a temporary file.
  std::filesystem::remove(Variable);
  const ToolResult Created = ToolWithFileLimit({"defaults", Live}, 1024);
  EXPECT_EQ(Created.Status, 1);
  EXPECT_TRUE(Has(Created.Err, "no variable created")) << Created.Err;
  EXPECT_TRUE(VariableFolder().empty());
}

TEST_F(LiveVariableTest, TheImmutableFlagIsLiftedForTheWriteAndSetAgain) {
  WriteBytes(Variable, WithAttributes(0x7, Record));
  // Opened before the flag is set and read-only, which is enough for the flag ioctls. An immutable
  // file could not be opened for writing.
  const int Fd = open(Variable.c_str(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  int Flags = 0;
  // The comma expression runs in order: read the flags, add the immutable bit, store them. If
  // either ioctl fails the test is skipped, since setting this flag needs both a file system that
  // has it and the privilege to do so.
  if (ioctl(Fd, FS_IOC_GETFLAGS, &Flags) != 0 || (Flags |= FS_IMMUTABLE_FL, ioctl(Fd, FS_IOC_SETFLAGS, &Flags)) != 0) {
    close(Fd);
    GTEST_SKIP() << "this folder's file system or this user cannot set the immutable flag";
  }
  const ToolResult R = Tool({"set", Live, "7=2"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Has(R.Out, "immutable flag set again")) << R.Out;
  int After = 0;
  // Fd still refers to the inode opened before the tool ran, so this reads the flag of the
  // original file, while ReadBytes below opens the file by name.
  ASSERT_EQ(ioctl(Fd, FS_IOC_GETFLAGS, &After), 0);
  close(Fd);
  EXPECT_NE(After & FS_IMMUTABLE_FL, 0) << "the flag must be back";
  Bytes Expected = Record;
  PutLe(Expected, kOption7, 4, 2);
  EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Expected));
}

// Applies Redfish bodies to a stored copy of the default record. The result goes to out.bin, never
// to Input, so a test can check the result, or its absence, and the untouched source separately.
class RedfishBodyTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    Record = Defaults();
    Input = Store("in.bin", Record);
  }
  // The text is stored byte for byte without being parsed, so a test can hand over a body that is
  // not valid JSON.
  std::string StoreText(const std::string &Name, const std::string &Text) {
    return Store(Name, Bytes(Text.begin(), Text.end()));
  }
  // The names body.json and out.bin are fixed because tests look for them afterwards: the first
  // must appear in refusal messages and the second must be absent after one.
  ToolResult SetBody(const std::string &Body) {
    return Tool({"set", Input, "--redfish", StoreText("body.json", Body), "-o", Path("out.bin")});
  }
  Bytes Record;
  std::string Input;
};

std::string Repeat(const std::string &Text, size_t Times) {
  std::string Out;
  for (size_t I = 0; I < Times; I++) {
    Out += Text;
  }
  return Out;
}

TEST_F(RedfishBodyTest, ABadBodyIsRefusedWholeWithEachBadAttributeNamed) {
  // 25 attributes the registry does not know, Unknown0 to Unknown24.
  std::string Unknown;
  for (int I = 0; I < 25; I++) {
    Unknown += (I ? ", \"Unknown" : "\"Unknown") + std::to_string(I) + "\": 1";
  }
  const struct {
    std::string Body;
    std::vector<std::string> Named;
  } Cases[] = {
      // Nesting no settings body has, refused before anything is built
      {R"({"Attributes": {"Option7": )" + Repeat("[", 50000) + Repeat("]", 50000) + "}}",
       {"nests deeper than a settings body does"}},
      {R"({"AttributeRegistry": )" + Repeat("[", 50000) + Repeat("]", 50000) + R"(, "Attributes": {}})",
       {"nests deeper than a settings body does"}},
      {R"({"Attributes": {"Option7": )" + Repeat(R"({"a": )", 50000) + "1" + Repeat("}", 50000) + "}}",
       {"nests deeper than a settings body does"}},
      {R"({"Attributes": {"Option7": [[1]]}})", {"Option7: [...] is an array; the registry types it Integer"}},
      {R"({"Attributes": {"Option7": {"a": 1}}})", {"Option7: {...} is an object"}},
      // At most 20 problems, and how many more
      {"{\"Attributes\": {" + Unknown + "}}",
       {"25 bad attributes", "Unknown19: no such attribute", "... and 5 more, not listed"}},
      // Numbers as they are written
      {R"({"Attributes": {"Option7": -0}})", {"Option7: -0 is negative zero; write 0"}},
      {R"({"Attributes": {"Option7": 18446744073709551616}})",
       {"Option7: 18446744073709551616 is too large (0 to 4294967295)"}},
      {R"({"Attributes": {"Option7": -18446744073709551617}})",
       {"Option7: -18446744073709551617 is out of range (0 to 4294967295)"}},
      {R"({"Attributes": {"Option7": 1e2}})", {"Option7: 1e2 is not an integer"}},
      {R"({"Attributes": {"Option7": 1E+2}})", {"Option7: 1E+2 is not an integer"}},
      {R"({"Attributes": {"Option7": 1e400, "Option12": 1}})", {"Option7: 1e400 is not an integer"}},
      {R"({"Id": 1e400, "Attributes": {"Option7": 1}})", {"Id: 1e400 is a number too large to read"}},
      // Control characters escaped, long text shortened
      {R"({"Attributes": {"Opt\u0000ion7": 1}})", {"Opt\\u0000ion7: no such attribute"}},
      {R"({"Attributes": {"\u001b[31mred": 1}})", {"\\u001b[31mred: no such attribute"}},
      {R"({"Attributes": {"Option7": "\u001b[2J"}})", {"Option7: \"\\u001b[2J\" is a string"}},
      {R"({"Attributes": {"Option7": ")" + std::string(3000000, 'x') + R"("}})",
       {"Option7: \"xxxxxxxx", "...\" (3000000 bytes) is a string"}},
      {R"({"Attributes": {")" + std::string(3000000, 'y') + R"(": 1}})", {"yyyyyyyy", "... (3000000 bytes): no such"}},
      {R"({"Attributes": {"Option7": 2, "Option486": 1}})", {"Option486: no such attribute"}},
      {R"({"Attributes": {"option7": 2}})", {"option7: no such attribute"}},
      {R"({"Attributes": {"Option7": "2"}})", {"Option7: \"2\" is a string"}},
      {R"({"Attributes": {"Option7": 2.5}})", {"Option7: 2.5 is not an integer"}},
      {R"({"Attributes": {"Option7": true}})", {"Option7: true is a boolean"}},
      {R"({"Attributes": {"Option7": null}})", {"Option7: null is null"}},
      {R"({"Attributes": {"Option7": -1}})", {"Option7: -1 is out of range (0 to 4294967295)"}},
      {R"({"Attributes": {"Option0": 256}})", {"Option0: 256 is out of range (0 to 255)"}},
      {R"({"Attributes": {"Option12": 65536}})", {"Option12: 65536 is out of range (0 to 65535)"}},
      {R"({"Attributes": {"Option7": 4294967296}})", {"Option7: 4294967296 is out of range"}},
      {R"({"Attributes": {"Byte32": 256}})", {"Byte32: 256 is out of range (0 to 255)"}},
      {R"({"Attributes": {"Option7": 2, "Option7": 3}})", {"Option7: named more than once"}},
      {R"({"AttributeRegistry": "Other.1.0.0", "Attributes": {"Option7": 2}})", {"AttributeRegistry"}},
      {R"({"Attributes": {"Option1": 1, "Option12": 70000, "Nothing": 1, "Option0": "x"}})",
       {"3 bad attributes", "Option12: 70000", "Nothing: no such attribute", "Option0: \"x\""}},
      {R"({"Attributes": [1, 2]})", {"expected an object with \"Attributes\""}},
      {R"({"Option7": 2})", {"expected an object with \"Attributes\""}},
      {R"({"Attributes": {"Option7": 2})", {"not JSON"}},
      // A body is its whole file: nothing after the JSON, not even behind a NUL
      {std::string("{\"Attributes\": {}}\0]", 20), {"not JSON: a NUL byte at byte 18"}},
      {std::string("{\"Attributes\": {\"Option7\": 2}}\0", 31), {"not JSON: a NUL byte at byte 30"}},
      // Bidirectional controls and line separators escaped, raw or written as JSON escapes
      {R"({"Attributes": {"Option7\u202e": 1}})", {"Option7\\u202e: no such attribute"}},
      {"{\"Attributes\": {\"a\xe2\x80\xa8"
       "b\": 1}}",
       {"a\\u2028b: no such attribute"}},
  };
  for (const auto &Case : Cases) {
    const std::string Shown = Case.Body.substr(0, 80);
    const ToolResult R = SetBody(Case.Body);
    EXPECT_EQ(R.Status, 1) << Shown;
    for (const std::string &Name : Case.Named) {
      EXPECT_TRUE(Has(R.Err, Name)) << Shown << "\n" << R.Err.substr(0, 2000);
    }
    // Every refusal names the body and says that nothing was written, in
    // a message of its own words, whatever the body holds.
    EXPECT_EQ(R.Err.rfind("settings-tool: " + Path("body.json") + ": ", 0), 0u) << Shown << "\n"
                                                                                << R.Err.substr(0, 2000);
    EXPECT_TRUE(Has(R.Err, "nothing written")) << Shown;
    EXPECT_FALSE(Has(R.Err, "internal error")) << Shown;
    EXPECT_LT(R.Err.size(), 4096u) << Shown;
    EXPECT_FALSE(std::any_of(R.Err.begin(), R.Err.end(), [](char C) {
      return (static_cast<unsigned char>(C) < 0x20 && C != '\n') || C == 0x7F;
    })) << Shown;
    EXPECT_FALSE(std::filesystem::exists(Path("out.bin"))) << Shown;
  }
  EXPECT_EQ(ReadBytes(Input), Record);
}

// Sets 8, 16 and 32-bit options to the ends of their ranges in one body, along with byte 32, which
// is an attribute although it is no numbered option.
TEST_F(RedfishBodyTest, EveryWidthTakesItsWholeRangeAndTheChangesAreShown) {
  const ToolResult R = SetBody(
      R"({"Attributes": {"Option0": 255, "Option12": 65535, "Option7": 4294967295, "Option485": 0, "Byte32": 0,
          "Option301": 196625}})");
  ASSERT_EQ(R.Status, 0) << R.Err;
  Bytes Expected = Record;
  // Option 0 is the single byte at offset 33, right behind byte 32. It already holds 0xFF, so this
  // line states the value without changing the record.
  Expected[33] = 0xFF;
  PutLe(Expected, kOption12, 2, 0xFFFF);
  PutLe(Expected, kOption7, 4, 0xFFFFFFFF);
  Expected[kOption485] = 0;
  Expected[kByte32] = 0;
  EXPECT_EQ(ReadBytes(Path("out.bin")), Expected);
  // Options 0 and 301 already held 0xFF and 0x30011 (196625).
  EXPECT_TRUE(Has(R.Out, "0x0FF5 -> 0xFFFF")) << R.Out;
  EXPECT_TRUE(Has(R.Out, "0xFE -> 0x00")) << R.Out;
  EXPECT_TRUE(Has(R.Out, "0x00030011 -> 0x00030011  (unchanged)")) << R.Out;
  // Options 12, 7 and 485 and byte 32 change; options 0 and 301 are given the values they already
  // hold. Values that stay are still listed and counted.
  EXPECT_TRUE(Has(R.Out, "4 values change, 2 stay")) << R.Out;
}

TEST_F(RedfishBodyTest, ShowAndSetAreInverse) {
  // A record far from the defaults, byte 32 included.
  Bytes Stored = Record;
  // Fills bytes 32 to 638, the span a body can carry. The factor 37 is odd, so neighbouring bytes
  // differ and a value put at a wrong offset is noticed: byte 32 becomes 0xAB and byte 33 becomes
  // 0xD0.
  for (size_t Offset = 32; Offset < 639; Offset++) {
    Stored[Offset] = static_cast<uint8_t>(Offset * 37 + 11);
  }
  const std::string StoredFile = Store("stored.bin", Stored);
  // The --changed form leaves out values equal to the defaults. It still restores the whole span
  // because it is applied to Input, which holds the defaults.
  for (const std::vector<std::string> &Show :
       {std::vector<std::string>{"show", "--redfish", StoredFile},
        std::vector<std::string>{"show", "--redfish", "--changed", StoredFile}}) {
    const ToolResult Shown = Tool(Show);
    ASSERT_EQ(Shown.Status, 0) << Shown.Err;
    const ToolResult R = Tool({"set", Input, "--redfish", StoreText("shown.json", Shown.Out), "-o", Path("out.bin")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    const Bytes Out = ReadBytes(Path("out.bin"));
    // Must come before the comparison, which steps 639 bytes into Out and would run past the end
    // of a shorter file.
    ASSERT_EQ(Out.size(), kRecordSize);
    EXPECT_TRUE(std::equal(Out.begin() + 32, Out.begin() + 639, Stored.begin() + 32)) << Show.size();
  }

  // byte 32 alone is a change worth showing: the driver keeps it.
  Bytes OnlyByte32 = Record;
  OnlyByte32[kByte32] = 0x11;
  const Json Changed = ToolJson({"show", "--redfish", "--changed", Store("byte32.bin", OnlyByte32)});
  // Comparing the whole Attributes object also proves that no other attribute is listed.
  EXPECT_EQ(Changed["Attributes"], (Json{{"Byte32", 0x11}}));
  const Json Registry = ToolJson({"catalogue", "--redfish"});
  // Byte32 is expected as the final entry of the registry, so an entry added behind it breaks this
  // test.
  const Json &Last = Registry["RegistryEntries"]["Attributes"].back();
  EXPECT_EQ(Last["AttributeName"], "Byte32");
  EXPECT_EQ(Last["UpperBound"], 255);
  EXPECT_EQ(Last["DefaultValue"], 0xFE);
}

TEST_F(RedfishBodyTest, BodyAndAssignmentsTogetherNameEachOptionOnce) {
  // The assignment and the body name different options, so both take effect: bytes 48 and 49 from
  // the one, bytes 433 to 436 from the other.
  const ToolResult Both = Tool({"set", Input, "12=5", "--redfish",
                                StoreText("b.json", R"({"Attributes": {"Option301": 5}})"), "-o", Path("out.bin")});
  ASSERT_EQ(Both.Status, 0) << Both.Err;
  Bytes Expected = Record;
  PutLe(Expected, kOption12, 2, 5);
  PutLe(Expected, kOption301, 4, 5);
  EXPECT_EQ(ReadBytes(Path("out.bin")), Expected);

  // Here both name option 12, with 5 and 6. Neither source wins; the command is refused. The
  // output has a name of its own because out.bin exists from the first run.
  const ToolResult Twice = Tool({"set", Input, "12=5", "--redfish",
                                 StoreText("c.json", R"({"Attributes": {"Option12": 6}})"), "-o", Path("twice.bin")});
  EXPECT_EQ(Twice.Status, 1);
  // Both places are named: the assignment and the body's attribute.
  EXPECT_TRUE(Has(Twice.Err, "option 12 is given more than once: '12=5' and Option12 in " + Path("c.json")))
      << Twice.Err;
  EXPECT_FALSE(std::filesystem::exists(Path("twice.bin")));
}

}  // namespace
}  // namespace tooltest
