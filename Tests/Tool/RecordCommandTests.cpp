// SPDX-License-Identifier: BSD-2-Clause-Patent
// defaults, show and set, driven through the binary.
#include "ToolHarness.h"

namespace tooltest {
namespace {

// Offsets and defaults of a few options, as the record layout documents them.
constexpr size_t kOption7 = 40;     // 32 bits, default 1
// Follows from the packing: option 7 fills bytes 40 to 43, options 8 to 11 take one byte each, so
// option 12 starts at 48.
constexpr size_t kOption12 = 48;    // 16 bits, default 0x0FF5
constexpr size_t kOption238 = 343;  // 8 bits, set by the board override
constexpr size_t kOption309 = 459;  // 32 bits, default 0xA28
// The last option. Its byte 638 ends the used part of the record, which is why 639 appears below
// both as a length and as the start of the zero tail.
constexpr size_t kOption485 = 638;  // 8 bits, default 0xFF

// Checks the half-open range From to To, so (8, 32) covers bytes 8 to 31. An empty range counts as
// zero. To must not exceed the size of Data, so callers assert the record size first.
bool AllZero(const Bytes &Data, size_t From, size_t To) {
  return std::all_of(Data.begin() + static_cast<long>(From), Data.begin() + static_cast<long>(To),
                     [](uint8_t B) { return B == 0; });
}

class DefaultsTest : public ToolTest {};

TEST_F(DefaultsTest, WritesTheStampedDefaultRecord) {
  // Defaults() runs the tool with "--pin60 none" and reads the file back. A failed run is recorded
  // without ending the test, so the size assertion below has to come before the plain indexing.
  const Bytes Record = Defaults();
  ASSERT_EQ(Record.size(), kRecordSize);
  // Le puts the lowest byte first: this value is stored as 22 8B 17 52.
  EXPECT_EQ(Le(Record, 0, 4), 0x52178B22u);  // stamped, as a load without a variable leaves it
  // Bytes 0 to 638 make 639, the same number that show reports as used_length.
  EXPECT_EQ(Le(Record, 4, 4), 639u);
  EXPECT_TRUE(AllZero(Record, 8, 32));
  EXPECT_EQ(Record[32], 0xFE);
  EXPECT_EQ(Record[33], 0xFF);  // option 0
  EXPECT_EQ(Le(Record, kOption7, 4), 1u);
  EXPECT_EQ(Le(Record, kOption12, 2), 0x0FF5u);
  EXPECT_EQ(Le(Record, 171, 2), 0xFFFFu);      // option 86
  // Stored as FF FF FC FF, so this also catches a wrong byte order, which an all-FF default would
  // hide.
  EXPECT_EQ(Le(Record, 443, 4), 0xFFFCFFFFu);  // option 305
  EXPECT_EQ(Le(Record, kOption309, 4), 0xA28u);
  EXPECT_EQ(Record[551], 0x00);  // option 398
  EXPECT_EQ(Record[553], 0x01);  // option 400
  EXPECT_EQ(Record[kOption485], 0xFF);
  // The tail runs from byte 639 to byte 1662, 1024 bytes that belong to no option.
  EXPECT_TRUE(AllZero(Record, 639, kRecordSize));
}

TEST_F(DefaultsTest, Option238FollowsTheChosenBoard) {
  // The board override: an input pin gives its level, an output pin low
  // gives 0, output high and no controller leave the option's 0.
  const struct {
    // Appended unchanged to the command line, so the table covers both the two-argument form and
    // the "--pin60=input-high" form.
    std::vector<std::string> Flags;
    uint8_t Expected;
  } Cases[] = {{{"--pin60", "none"}, 0},       {{"--pin60", "input-low"}, 0},   {{"--pin60", "input-high"}, 1},
               {{"--pin60", "output-low"}, 0}, {{"--pin60", "output-high"}, 0}, {{"--pin60=input-high"}, 1},
               {{"--option-238", "keep"}, 0},  {{"--option-238", "0"}, 0},      {{"--option-238", "1"}, 1}};
  // The baseline goes to defaults-none.bin, a different file from the d.bin that the cases
  // overwrite.
  const Bytes Keep = Defaults("none");
  for (const auto &Case : Cases) {
    std::vector<std::string> Args = {"defaults", "-o", Path("d.bin")};
    Args.insert(Args.end(), Case.Flags.begin(), Case.Flags.end());
    const ToolResult R = Tool(Args);
    // A fatal check, because d.bin may still hold the previous case's record: going on after a
    // failed run could compare stale data.
    ASSERT_EQ(R.Status, 0) << Case.Flags[0] << " " << R.Err;
    Bytes Record = ReadBytes(Path("d.bin"));
    ASSERT_EQ(Record.size(), kRecordSize) << Case.Flags.back();
    EXPECT_EQ(Record[kOption238], Case.Expected) << Case.Flags.back();
    // Levels out the one byte that may differ, so the comparison of whole records covers the rest.
    // This must follow the check of option 238, whose result it overwrites.
    Record[kOption238] = Keep[kOption238];
    EXPECT_EQ(Record, Keep) << "only option 238 depends on the board, " << Case.Flags.back();
  }
}

TEST_F(DefaultsTest, EfivarfsFilePutsTheAttributesFirst) {
  const ToolResult R = Tool({"defaults", "--format", "efivarfs", "-o", Path("var")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Bytes File = ReadBytes(Path("var"));
  // Four attribute bytes and the 1663-byte record make 1667.
  ASSERT_EQ(File.size(), kRecordSize + 4);
  // In UEFI terms 7 is 1 + 2 + 4: non-volatile, boot service access and runtime access.
  EXPECT_EQ(Le(File, 0, 4), 7u);
  EXPECT_EQ(Bytes(File.begin() + 4, File.end()), Defaults());
}

// Status 2 stands for a command line the tool cannot accept; unusable input data or files give
// status 1 in the tests below.
TEST_F(DefaultsTest, RefusesOtherBoardChoicesAndMissingOutput) {
  EXPECT_EQ(Tool({"defaults", "-o", Path("d"), "--option-238", "2"}).Status, 2);
  EXPECT_EQ(Tool({"defaults", "-o", Path("d"), "--pin60", "input"}).Status, 2);
  // Both flags decide the same byte, so giving them together is refused even though each value is
  // valid alone.
  EXPECT_EQ(Tool({"defaults", "-o", Path("d"), "--pin60", "none", "--option-238", "1"}).Status, 2);
  EXPECT_EQ(Tool({"defaults", "-o", Path("d"), "--format", "auto"}).Status, 2);
  EXPECT_EQ(Tool({"defaults"}).Status, 2);
  // None of the refused runs may leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(Path("d")));
}

// A stored record: the defaults with four options changed by hand.
class ShowTest : public ToolTest {
 protected:
  // Runs before each test of the fixture. The four values differ from their defaults 1, 0x0FF5, 0
  // and 0xFF, and the tests below count on exactly these four.
  void SetUp() override {
    ToolTest::SetUp();
    Record = Defaults();
    PutLe(Record, kOption7, 4, 2);
    PutLe(Record, kOption12, 2, 0x1234);
    Record[kOption238] = 1;
    Record[kOption485] = 0x12;
    // The file is a snapshot: a test that edits Record afterwards must store it again under
    // another name, and File keeps the four changes.
    File = Store("stored.bin", Record);
  }
  Bytes Record;
  std::string File;
};

TEST_F(ShowTest, JsonListsEveryOptionWithValueAndDefault) {
  const Json Doc = ToolJson({"show", "--json", File});
  // ToolJson parses without exceptions, so output that is not JSON arrives as a discarded value.
  // This stops the test before it is indexed.
  ASSERT_TRUE(Doc.is_object());
  EXPECT_EQ(Doc["record"], true);
  EXPECT_EQ(Doc["format"], "raw");
  // Ids run from 0 to 485. The lookups below rely on an option's position in the array being its
  // id.
  ASSERT_EQ(Doc["options"].size(), 486u);
  EXPECT_EQ(Doc["changed_count"], 4);
  const Json &Option12 = Doc["options"][12];
  EXPECT_EQ(Option12["id"], 12);
  EXPECT_EQ(Option12["offset"], 48);
  EXPECT_EQ(Option12["width"], 16);
  EXPECT_EQ(Option12["value"], 0x1234);
  EXPECT_EQ(Option12["default"], 0x0FF5);
  EXPECT_EQ(Option12["changed"], true);
  const Json &Option309 = Doc["options"][309];
  EXPECT_EQ(Option309["offset"], 459);
  EXPECT_EQ(Option309["width"], 32);
  EXPECT_EQ(Option309["value"], 0xA28);
  EXPECT_EQ(Option309["changed"], false);
  // Option 309 is 32 bits wide at 459, so the next option starts at 459 + 4 = 463.
  EXPECT_EQ(Doc["options"][310]["offset"], 463);
}

TEST_F(ShowTest, ChangedListsOnlyTheOptionsThatDiffer) {
  const Json Doc = ToolJson({"show", "--json", "--changed", File});
  std::vector<std::tuple<int, uint64_t, uint64_t>> Listed;
  for (const Json &Option : Doc["options"]) {
    Listed.emplace_back(Option["id"], Option["value"], Option["default"]);
  }
  const std::vector<std::tuple<int, uint64_t, uint64_t>> Expected = {
      {7, 2, 1}, {12, 0x1234, 0x0FF5}, {238, 1, 0}, {485, 0x12, 0xFF}};
  // Compares the order too: changed options are listed by rising id.
  EXPECT_EQ(Listed, Expected);
}

TEST_F(ShowTest, TextMarksChangedRowsAndSaysWhatTheDriverKeeps) {
  const ToolResult R = Tool({"show", File});
  ASSERT_EQ(R.Status, 0) << R.Err;
  // The columns are id, offset, width in bits, value and default, with a star for a changed row.
  // Values are padded to their width: eight hex digits for 32 bits, two for 8.
  EXPECT_NE(R.Out.find("*    7      40     32  0x00000002  0x00000001"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("     0      33      8  0xFF        0xFF"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("4 options differ from the defaults"), std::string::npos);
  EXPECT_NE(R.Out.find("bytes 32 to 638"), std::string::npos);
  EXPECT_NE(R.Out.find("Found QZB Variable"), std::string::npos);
  // The summary and the driver's messages belong on standard output; a successful show writes
  // nothing to standard error.
  EXPECT_TRUE(R.Err.empty()) << R.Err;
}

TEST_F(ShowTest, DriverVerdictComesFromTheRealLoad) {
  // The stored identifier and length have no effect on the load.
  PutLe(Record, 0, 4, 0xDEADBEEF);
  // A length of 5 would end before byte 32, yet the load must still report 639 used bytes and keep
  // 32 to 638.
  PutLe(Record, 4, 4, 5);
  const Json Driver = ToolJson({"show", "--json", Store("odd-header.bin", Record)})["driver"];
  EXPECT_EQ(Driver["accepted"], true);
  EXPECT_EQ(Driver["outcome"], "merge");
  // Differs from the 0x52178B22 expected after a load of defaults, so the identifier tells a merge
  // from a fallback.
  EXPECT_EQ(Driver["layout_id"], 0x41E78B2Bu);
  EXPECT_EQ(Driver["used_length"], 639);
  EXPECT_EQ(Driver["kept"]["from"], 32);
  EXPECT_EQ(Driver["kept"]["to"], 638);
  EXPECT_TRUE(Driver["unkept_offsets"].empty());
  // Stored option 238 is 1: a pin reading low clears it, an output high keeps it.
  const Json Expected238 = {{"no_controller", 1},
                            {"pin60_input_low", 0},
                            {"pin60_input_high", 1},
                            {"pin60_output_low", 0},
                            {"pin60_output_high", 1}};
  EXPECT_EQ(Driver["option_238"], Expected238);
}

TEST_F(ShowTest, EfivarfsFileDecodesLikeTheRawRecord) {
  Bytes Var(4);
  PutLe(Var, 0, 4, 0x7);
  // Attributes first, then the record. The total of 1667 bytes is what makes the forced raw
  // reading fail at the end of this test.
  Var.insert(Var.end(), Record.begin(), Record.end());
  const Json FromVar = ToolJson({"show", "--json", Store("var", Var)});
  const Json FromRaw = ToolJson({"show", "--json", File});
  EXPECT_EQ(FromVar["format"], "efivarfs");
  EXPECT_EQ(FromVar["attributes"], 7);
  EXPECT_EQ(FromVar["options"], FromRaw["options"]);
  // Forced raw, the same file is a record of the wrong size.
  EXPECT_EQ(Tool({"show", "--format", "raw", Path("var")}).Status, 1);
}

TEST_F(ShowTest, RedfishGivesTheRecordAsBiosAttributes) {
  const Json All = ToolJson({"show", "--redfish", File});
  ASSERT_EQ(All["Attributes"].size(), 487u);  // every option and byte 32
  EXPECT_EQ(All["Attributes"]["Option0"], 0xFF);
  EXPECT_EQ(All["Attributes"]["Option12"], 0x1234);
  const Json Changed = ToolJson({"show", "--redfish", "--changed", File});
  const Json Expected = {{"Option7", 2}, {"Option12", 0x1234}, {"Option238", 1}, {"Option485", 0x12}};
  EXPECT_EQ(Changed["Attributes"], Expected);
  // The resource must name the registry that the catalogue command prints, or a client could not
  // look its attributes up.
  EXPECT_EQ(Changed["AttributeRegistry"], ToolJson({"catalogue", "--redfish"})["Id"]);
}

// What a management controller serves: the Bios resource names its own URI
// and the settings object a client PATCHes; the settings object names its
// own and no further one. Both carry the record's attributes.
TEST_F(ShowTest, RedfishResourceAndItsSettingsObject) {
  const Json Resource = ToolJson({"show", "--redfish", File});
  EXPECT_EQ(Resource["@odata.id"], "/redfish/v1/Systems/1/Bios");
  EXPECT_EQ(Resource["@Redfish.Settings"]["SettingsObject"]["@odata.id"], "/redfish/v1/Systems/1/Bios/Settings");
  // rfind with position 0 is a starts-with test; it leaves the minor version of the schema open.
  EXPECT_EQ(Resource["@Redfish.Settings"]["@odata.type"].get<std::string>().rfind("#Settings.v1_", 0), 0u);
  const Json Pending = ToolJson({"show", "--redfish", "--settings-object", File});
  EXPECT_EQ(Pending["@odata.id"], "/redfish/v1/Systems/1/Bios/Settings");
  EXPECT_FALSE(Pending.contains("@Redfish.Settings"));
  EXPECT_EQ(Pending["@odata.type"], Resource["@odata.type"]);
  EXPECT_EQ(Pending["Attributes"], Resource["Attributes"]);
  // Both objects share type and attributes, so the id and the URI are what tell them apart.
  EXPECT_NE(Pending["Id"], Resource["Id"]);

  // The escaped space must come through as %20, neither decoded nor escaped again.
  const Json Elsewhere =
      ToolJson({"show", "--redfish", "--changed", "--redfish-uri", "/redfish/v1/Systems/Node%201/Bios", File});
  EXPECT_EQ(Elsewhere["@odata.id"], "/redfish/v1/Systems/Node%201/Bios");
  EXPECT_EQ(Elsewhere["@Redfish.Settings"]["SettingsObject"]["@odata.id"],
            "/redfish/v1/Systems/Node%201/Bios/Settings");
  // A served document is still a settings body that set --redfish takes.
  const std::string Served = Tool({"show", "--redfish", "--changed", File}).Out;
  const std::string Body = Store("served.json", Bytes(Served.begin(), Served.end()));
  // Applying the four changed attributes to a fresh default record has to rebuild the stored one,
  // which the diff then confirms.
  const ToolResult Again = Tool({"set", Store("fresh.bin", Defaults()), "--redfish", Body, "-o", Path("again.bin")});
  EXPECT_EQ(Again.Status, 0) << Again.Err;
  EXPECT_EQ(Tool({"diff", File, Path("again.bin")}).Status, 0);

  // A URI that no resource can be served at is a usage error.
  for (const char *Uri :
       {"/redfish/v1/", "/redfish/v1/Systems/1/Bios/", "Systems/1/Bios", "/redfish/v2/Bios",
        "/redfish/v1/Systems/1 /Bios", "/redfish/v1/Bios?x=1", "/redfish/v1/Bios#a", "/redfish/v1/Bios\"x"}) {
    const ToolResult R = Tool({"show", "--redfish", "--redfish-uri", Uri, File});
    EXPECT_EQ(R.Status, 2) << Uri;
    EXPECT_NE(R.Err.find("--redfish-uri"), std::string::npos) << R.Err;
  }
  // Both flags shape the Redfish output, so without --redfish they are usage errors.
  EXPECT_EQ(Tool({"show", "--settings-object", File}).Status, 2);
  EXPECT_EQ(Tool({"show", "--redfish-uri", "/redfish/v1/Systems/1/Bios", File}).Status, 2);
}

class WrongSizeShowTest : public ToolTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(WrongSizeShowTest, SaysTheDriverLoadsDefaults) {
  const size_t Size = GetParam();
  // The fill byte does not matter to the result: the size alone rules the data out as a record.
  const std::string File = Store("odd.bin", Bytes(Size, 0x5A));
  const ToolResult Text = Tool({"show", File});
  EXPECT_EQ(Text.Status, 1);
  // The message must open with the file name and the size, with the singular "byte" for a size of
  // 1.
  EXPECT_EQ(
      Text.Err.rfind("settings-tool: " + File + ": " + std::to_string(Size) + (Size == 1 ? " byte " : " bytes "), 0),
      0u)
      << Text.Err;
  EXPECT_NE(Text.Out.find("loads its defaults"), std::string::npos) << Text.Out;
  char SizeText[32];
  // Sizes are printed in hex: 1662 gives OrgSize=0x67e, while NewSize=0x67f is the record's 1663.
  std::snprintf(SizeText, sizeof(SizeText), "OrgSize=0x%zx, NewSize=0x67f", Size);
  EXPECT_NE(Text.Out.find(SizeText), std::string::npos) << Text.Out;

  // Calls Tool, not ToolJson, because the run is expected to exit with 1 and still print a full
  // document.
  const ToolResult AsJson = Tool({"show", "--json", File});
  EXPECT_EQ(AsJson.Status, 1);
  const Json Doc = Json::parse(AsJson.Out, nullptr, false);
  EXPECT_EQ(Doc["record"], false);
  EXPECT_EQ(Doc["driver"]["outcome"], "defaults");
  EXPECT_EQ(Doc["driver"]["layout_id"], 0x52178B22u);
}

// Empty, a single byte, one byte either side of 1663, and 1666, one short of the 1667 of a record
// with attributes.
INSTANTIATE_TEST_SUITE_P(Sizes, WrongSizeShowTest, ::testing::Values(0, 1, 1662, 1664, 1666));

TEST_F(ToolTest, ShowOfAMissingFileFails) {
  const ToolResult R = Tool({"show", Path("absent.bin")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "settings-tool: " + Path("absent.bin") + ": No such file or directory\n");
}

class SetTest : public ToolTest {
 protected:
  // Defaults() also leaves defaults-none.bin in the scratch folder, which is why the listings
  // below include it.
  void SetUp() override {
    ToolTest::SetUp();
    Original = Defaults();
    Input = Store("in.bin", Original);
  }
  Bytes Original;
  std::string Input;
};

TEST_F(SetTest, ChangesExactlyTheNamedFields) {
  // An id is a number as every number of the tool, or an attribute name of
  // the registry; byte 32 has only its name.
  const ToolResult R = Tool(
      {"set", Input, "7=0x2", "0xC=4660", "Option485=0x12", "0=0x7F", "Byte32=0x11", "309=7", "-o", Path("out.bin")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  Bytes Expected = Original;
  PutLe(Expected, kOption7, 4, 2);
  PutLe(Expected, kOption12, 2, 4660);
  Expected[kOption485] = 0x12;
  Expected[33] = 0x7F;
  Expected[32] = 0x11;
  PutLe(Expected, kOption309, 4, 7);
  // Comparing the whole file shows that the header and the unnamed options stay as they were.
  EXPECT_EQ(ReadBytes(Path("out.bin")), Expected);
  EXPECT_EQ(ReadBytes(Input), Original);
  // No temporary file may remain. The harness removes its own captured output before this listing
  // is taken.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"defaults-none.bin", "in.bin", "out.bin"}));
}

TEST_F(SetTest, TakesTheFullRangeOfEachWidth) {
  // Input and output are the same file here, so this also covers a change in place. 4294967295 is
  // the largest 32-bit value.
  ASSERT_EQ(Tool({"set", Input, "1=0xFF", "12=0xFFFF", "7=4294967295", "8=0", "-o", Input}).Status, 0);
  const Bytes Out = ReadBytes(Input);
  EXPECT_EQ(Out[34], 0xFF);
  EXPECT_EQ(Le(Out, kOption12, 2), 0xFFFFu);
  EXPECT_EQ(Le(Out, kOption7, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Out[44], 0);  // option 8, default 0xFF
}

TEST_F(SetTest, EfivarfsFileKeepsItsAttributes) {
  Bytes Var(4);
  // Unlike the 7 that the defaults command writes, so the test fails if set puts standard
  // attributes in place of the stored ones.
  PutLe(Var, 0, 4, 0x27);
  Var.insert(Var.end(), Original.begin(), Original.end());
  ASSERT_EQ(Tool({"set", Store("var", Var), "238=1", "-o", Path("var.out")}).Status, 0);
  Bytes Expected = Var;
  // In the file the option sits 4 bytes later, at 347, behind the attributes.
  Expected[4 + kOption238] = 1;
  EXPECT_EQ(ReadBytes(Path("var.out")), Expected);
}

TEST_F(SetTest, BadInputLeavesEveryFileAlone) {
  const std::string Short = Store("short.bin", Bytes(1662, 0));
  const struct {
    // The arguments after "set"; the loop adds the output path. One case pairs a valid 1=1 with a
    // bad value, to show that a run with one bad assignment writes nothing.
    std::vector<std::string> Args;
    std::string Message;
  } Cases[] = {
      {{Input, "486=1"}, "unknown option id '486'"},
      {{Input, "Option999=1"}, "unknown option id 'Option999'"},
      {{Input, "x=1"}, "unknown option id 'x'"},
      {{Input, "12=0x10000"}, "too wide for option 12, a 16-bit field (0 to 65535)"},
      {{Input, "0=256"}, "too wide for option 0, an 8-bit field"},
      {{Input, "7=0x100000000"}, "too wide for option 7, a 32-bit field"},
      {{Input, "7=99999999999999999999999"}, "too wide for option 7"},
      {{Input, "7=-1"}, "'-1' is negative"},
      {{Input, "238=0377"}, "'0377' has a leading 0, which some tools read as octal: write 377 for decimal"},
      {{Input, "7=0x"}, "is not a number"},
      {{Input, "7="}, "is not a number"},
      {{Input, "7=1", "Option7=2"}, "option 7 is given more than once: '7=1' and 'Option7=2'"},
      {{Input, "Byte32=256"}, "too wide for byte 32, an 8-bit field (0 to 255)"},
      {{Input, "byte32=1"}, "unknown option id 'byte32'"},
      {{Input, "1=1", "12=0x10000"}, "too wide for option 12"},
      {{Short, "1=1"}, "1662 bytes of variable data, not a settings record"},
  };
  // The output exists beforehand, so a run that truncated or replaced it before checking its input
  // would be noticed.
  WriteBytes(Path("out.bin"), Bytes{'o', 'l', 'd'});
  for (const auto &Case : Cases) {
    std::vector<std::string> Args = {"set"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    Args.insert(Args.end(), {"-o", Path("out.bin")});
    const ToolResult R = Tool(Args);
    EXPECT_EQ(R.Status, 1) << Case.Message;
    EXPECT_EQ(R.Err.rfind("settings-tool: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(Case.Message), std::string::npos) << R.Err;
  }
  EXPECT_EQ(ReadBytes(Path("out.bin")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadBytes(Input), Original);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"defaults-none.bin", "in.bin", "out.bin", "short.bin"}));
}

TEST_F(SetTest, UnwritableOutputIsAnErrorAndLeavesNoTemporaryFile) {
  const ToolResult R = Tool({"set", Input, "7=2", "-o", Path("no-such-dir/out.bin")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("no-such-dir/out.bin"), std::string::npos) << R.Err;
  // The listing holds just the files of SetUp: no partial output was left in the scratch folder.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"defaults-none.bin", "in.bin"}));
}

TEST_F(SetTest, MalformedCommandLineIsAUsageError) {
  // An assignment needs an equals sign with an id before it, or the command line itself is
  // malformed. "7=" has both, so it is bad input with status 1 in the table above.
  EXPECT_EQ(Tool({"set", Input, "7", "-o", Path("out.bin")}).Status, 2);
  EXPECT_EQ(Tool({"set", Input, "=1", "-o", Path("out.bin")}).Status, 2);
  EXPECT_EQ(Tool({"set", Input, "7=2"}).Status, 2);
  EXPECT_EQ(Tool({"set", Input, "-o", Path("out.bin")}).Status, 2);
  EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
}

}  // namespace
}  // namespace tooltest
