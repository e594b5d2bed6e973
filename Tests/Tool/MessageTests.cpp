// SPDX-License-Identifier: BSD-2-Clause-Patent
// What both tools say to a person who gets something wrong, or asks: one
// row per message, the exit status with it, and the stream it goes to.
#include <unistd.h>

#include "ToolHarness.h"

namespace tooltest {
namespace {

// Picks the binary a row runs: the loop at the end takes ToolPath() for Tool and SimPath() for
// Sim, so one table and one set of checks serve both.
enum class Program { Tool, Sim };
// Names the captured text that must hold the row's message. It redirects nothing; where standard
// output really goes is set by MessageCase::Stdout.
enum class Stream { Out, Err };

// One run of a program and what must be seen of it. Rows fill the fields by position, so their
// order here is part of the table: a new field belongs at the end, with a default. A row may stop
// after Text, but one that sets Absent must first spell out Stdin and Stdout, as in "/dev/null",
// "", "usage:".
struct MessageCase {
  Program Binary;
  std::vector<std::string> Args;  // "@name" is a fixture file of the scratch folder
  // The exact exit status. An unknown command is 2 and a value that does not fit, such as 0=256,
  // is 1. For diff, 1 means that the inputs differ, so its row with an unwritable output expects
  // 2.
  int Status;
  // Only this stream is searched for Text. A command that reports on both, like table on
  // zeros.bin, has one row for each stream and is run twice.
  Stream Where;
  // A fragment that must occur somewhere in the stream, not the whole output. Ending it with \n
  // pins the end of the line: "one.bin: 1 byte\n" fails on "1 bytes", which "one.bin: 1 byte"
  // alone would let pass.
  std::string Text;
  // Goes through Expand like the arguments, so "@rec.bin" feeds a fixture file. The default gives
  // end of file at once, and a program that reads its input does not wait for a terminal.
  std::string Stdin = "/dev/null";
  std::string Stdout;  // as RunOptions::Stdout: captured, kClosed or a file
  // Left empty, nothing is checked. It guards against text that a correct Text would not rule out,
  // such as the raw bytes of a character whose escaped form was found.
  std::string Absent;  // must not be in either stream
};

// A Linux device that opens normally and fails each write with ENOSPC, hence "No space left on
// device" in the rows that use it. A closed descriptor fails with EBADF instead, "Bad file
// descriptor", so the two sets of rows tell the causes apart.
constexpr const char *kFull = "/dev/full";
// A file name that is no UTF-8: JSON cannot carry it as it is.
const std::string kNotUtf8 = "f\xff.bin";

// Fills the scratch folder with the input files that the rows name by "@name". All rows run inside
// one test and share these files, so a row must not alter them; only the output "@o" is removed
// between rows.
class MessageTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // The default record is the base of most files below, and rows depend on it being unchanged:
    // show --changed must find no difference, and the simulator must count 1663 bytes.
    const Bytes Record = Defaults();
    Store("rec.bin", Record);
    // An efivarfs file as a variable written with time-based and enhanced
    // authentication: 0xA7.
    Bytes Attributed = {0xA7, 0x00, 0x00, 0x00};
    // The four bytes are a little-endian word put before the record, here 0x000000A7: 0x07 for
    // non-volatile, boot-service and runtime access, 0x20 for time-based and 0x80 for enhanced
    // authentication. The row on this file expects those five names in that order.
    Attributed.insert(Attributed.end(), Record.begin(), Record.end());
    Store("attr.bin", Attributed);
    // The ordinary case, attributes 0x00000007. With the 1663 bytes of the record this file has
    // 1667, the size above which the rows on /dev/zero expect a refusal.
    Bytes Plain = {0x07, 0x00, 0x00, 0x00};
    Plain.insert(Plain.end(), Record.begin(), Record.end());
    Store("efi.bin", Plain);
    Bytes Byte32 = Record;
    // Flipping all eight bits makes the byte differ whatever its default is. The diff row expects
    // "No option differs; byte 32 does.", so the byte must stay one that belongs to no option.
    Byte32[32] ^= 0xFF;
    Store("byte32.bin", Byte32);
    // 2000 bytes stay under the 2107 that the table command accepts, so the file is refused for
    // its content and not for its size.
    Store("zeros.bin", Bytes(2000, 0));
    // Serves the singular "1 byte" in the messages, and is too short both for the 4 attribute
    // bytes and for the 32-byte table header.
    Store("one.bin", Bytes{0x01});
    // Read as little-endian this is 0x80000027: the valid bits 0x27 and the top bit, which UEFI
    // does not define. The message must name only the offending part, 0x80000000.
    Bytes Odd = {0x27, 0x00, 0x00, 0x80};
    Odd.insert(Odd.end(), Record.begin(), Record.end());
    Store("odd.bin", Odd);
    std::filesystem::create_directory(Path("folder"));
    // 2 GiB that take no room: the tool must refuse them unread.
    Store("huge.bin", {});
    // The ull suffix matters, as 2 << 30 does not fit a 32-bit int. The result, 2147483648, is the
    // number the row expects in the message.
    std::filesystem::resize_file(Path("huge.bin"), 2ull << 30);
    // One byte more than a settings body may hold.
    Store("big.json", {});
    // 4 << 20 is 4194304, the limit quoted in the message; the extra byte makes 4194305, the
    // smallest size that must be refused.
    std::filesystem::resize_file(Path("big.json"), (4u << 20) + 1);
    // The byte 0xFF occurs in no valid UTF-8 text. The file system has to accept it in a name, as
    // the usual Linux ones do.
    Store(kNotUtf8, Record);
    const std::string Table = Path("table.bin");
    // The table is made by the tool itself, so the fixture also depends on export. EXPECT_EQ does
    // not stop SetUp; if no table was written, copy_file below throws.
    EXPECT_EQ(Tool({"export", Path("rec.bin"), "-o", Table}).Status, 0);
    // The copy's name is "t" followed by kNotUtf8, which the table --json row spells "@t" +
    // kNotUtf8. Its content is a good table, so only the name is put to the test.
    std::filesystem::copy_file(Table, Path("t" + kNotUtf8));
    // Option7 is 1 in the default record too, so setting it from this body changes nothing: the
    // row expects "0 values change, 1 stays as it was."
    const std::string Body = R"({"Attributes": {"Option7": 1}})";
    Store("same.json", Bytes(Body.begin(), Body.end()));
  }
  // Only a leading '@' is replaced: "@o" becomes the path of o in the scratch folder, while
  // "--efivarfs=@folder" is passed on as it stands. On an empty string Arg[0] is the terminating
  // null character, so nothing is read out of bounds.
  std::string Expand(const std::string &Arg) const { return Arg[0] == '@' ? Path(Arg.substr(1)) : Arg; }
};

// The checks are EXPECTs, so a failing row is reported and the rest still run.
TEST_F(MessageTest, EachMessageSaysWhatIsWrong) {
  const MessageCase Cases[] = {
      // Commands
      {Program::Tool,
       {"frobnicate"},
       2,
       Stream::Err,
       "settings-tool: unknown command 'frobnicate'; the commands are show, defaults,"},
      {Program::Tool, {"catalog"}, 2, Stream::Err, "unknown command 'catalog'; did you mean 'catalogue'?"},
      {Program::Tool, {"SHOW", "x"}, 2, Stream::Err, "unknown command 'SHOW'; did you mean 'show'?"},
      {Program::Tool, {"help"}, 2, Stream::Err, "'settings-tool --help'"},
      {Program::Tool, {"--version"}, 0, Stream::Out, "settings-tool "},
      {Program::Sim, {"--version"}, 0, Stream::Out, "settings-sim "},
      {Program::Tool, {"diff", "--help"}, 0, Stream::Out, "How A and B hold the record"},
      {Program::Tool, {"--version", "extra"}, 2, Stream::Err, "unknown command 'extra'"},
      {Program::Sim, {"--version", "extra"}, 2, Stream::Err, "settings-sim: unexpected argument 'extra'"},
      // A usage error is one line and a pointer to --help, in both tools
      {Program::Sim,
       {"--frobnicate"},
       2,
       Stream::Err,
       "settings-sim: unknown option '--frobnicate'\nTry 'settings-sim --help' for more information.\n",
       "/dev/null",
       "",
       "usage:"},
      {Program::Sim,
       {"--variable", "@rec.bin", "--variable", "@efi.bin"},
       2,
       Stream::Err,
       "settings-sim: --variable is given more than once"},
      {Program::Tool, {"show", "--format", "raw", "--format", "raw", "@rec.bin"}, 2, Stream::Err, "--format"},
      // Both tools play the same processor unless told otherwise
      {Program::Sim, {}, 0, Stream::Out, "CPUID 0x80000001 EAX  0x00830F00"},
      {Program::Tool, {"tokens", "@rec.bin"}, 0, Stream::Out, "signature 0x00830F00"},
      // A hidden spelling leaves no trace in the help of the one it replaces
      {Program::Tool, {"defaults", "--help"}, 0, Stream::Out, "--pin60", "/dev/null", "", "Excludes: \n"},
      {Program::Tool,
       {"defaults", "--option-238", "banana", "-o", "@o"},
       2,
       Stream::Err,
       "settings-tool: --option-238: expected 0, 1 or keep, not 'banana'"},
      {Program::Tool,
       {"defaults", "--option-238", "1", "--pin60", "none", "-o", "@o"},
       2,
       Stream::Err,
       "--option-238 is the older spelling of --pin60: give one"},
      // Standard output that cannot be written is an error of every command
      {Program::Tool,
       {"--help"},
       1,
       Stream::Err,
       "settings-tool: write error on standard output: No space left on device",
       "/dev/null",
       kFull},
      {Program::Tool,
       {"--version"},
       1,
       Stream::Err,
       "settings-tool: write error on standard output: Bad file descriptor",
       "/dev/null",
       kClosed},
      {Program::Tool,
       {"show", "--help"},
       1,
       Stream::Err,
       "write error on standard output: No space",
       "/dev/null",
       kFull},
      {Program::Tool, {"catalogue"}, 1, Stream::Err, "write error on standard output: No space", "/dev/null", kFull},
      {Program::Tool,
       {"diff", "@rec.bin", "@byte32.bin"},
       2,
       Stream::Err,
       "write error on standard output: Bad file",
       "/dev/null",
       kClosed},
      {Program::Tool,
       {"set", "@rec.bin", "7=2", "-o", "-"},
       1,
       Stream::Err,
       "standard output: write failed: Bad file descriptor",
       "/dev/null",
       kClosed},
      {Program::Sim,
       {},
       1,
       Stream::Err,
       "settings-sim: write error on standard output: No space left on device",
       "/dev/null",
       kFull},
      {Program::Sim,
       {},
       1,
       Stream::Err,
       "settings-sim: write error on standard output: Bad file descriptor",
       "/dev/null",
       kClosed},
      {Program::Sim, {"--help"}, 1, Stream::Err, "write error on standard output: No space", "/dev/null", kFull},
      {Program::Sim, {"--version"}, 1, Stream::Err, "write error on standard output: Bad file", "/dev/null", kClosed},
      // Numbers
      {Program::Tool,
       {"set", "@rec.bin", "238=0377", "-o", "@o"},
       1,
       Stream::Err,
       "'0377' has a leading 0, which some tools read as octal: write 377 for decimal, or hexadecimal with 0x"},
      {Program::Tool, {"set", "@rec.bin", "7=-1", "-o", "@o"}, 1, Stream::Err, "'-1' is negative"},
      {Program::Tool, {"set", "@rec.bin", "0=256", "-o", "@o"}, 1, Stream::Err, "an 8-bit field (0 to 255)"},
      {Program::Tool, {"set", "@rec.bin", "238", "-o", "@o"}, 2, Stream::Err, "'238': expected ID=VALUE"},
      {Program::Tool, {"set", "@rec.bin", "=1", "-o", "@o"}, 2, Stream::Err, "'=1': expected ID=VALUE"},
      {Program::Tool, {"tokens", "--pcd", "485=-1", "@rec.bin"}, 1, Stream::Err, "'-1' is negative"},
      {Program::Sim, {"--signature", "0100"}, 2, Stream::Err, "--signature wants a 32-bit number"},
      {Program::Tool,
       {"set", "@rec.bin", "07=1", "-o", "@o"},
       1,
       Stream::Err,
       "'07' has a leading 0, which some tools read as octal: write 7 for decimal"},
      {Program::Tool, {"set", "@rec.bin", "Option07=1", "-o", "@o"}, 1, Stream::Err, "unknown option id 'Option07'"},
      {Program::Tool, {"set", "@rec.bin", "Option0x7=1", "-o", "@o"}, 1, Stream::Err, "unknown option id 'Option0x7'"},
      // What set says of the values it writes
      {Program::Tool,
       {"set", "@rec.bin", "--redfish", "@same.json", "-o", "-"},
       0,
       Stream::Err,
       "0 values change, 1 stays as it was."},
      // Paths
      {Program::Tool, {"defaults", "-o", ""}, 1, Stream::Err, "settings-tool: '': an empty name names no file"},
      {Program::Tool,
       {"defaults", "-o", "/"},
       1,
       Stream::Err,
       "settings-tool: /: is a folder; give the name of a file"},
      {Program::Tool, {"defaults", "-o", "@no-such-folder/x.bin"}, 1, Stream::Err, "no-such-folder' does not exist"},
      {Program::Tool, {"show", "@folder"}, 1, Stream::Err, "folder: is a folder, not a file"},
      {Program::Tool, {"diff", "-", "-"}, 2, Stream::Err, "diff: A and B cannot both be standard input"},
      {Program::Tool,
       {"show", "--efivarfs="},
       2,
       Stream::Err,
       "--efivarfs=: no folder after '='; give --efivarfs=DIR, or --efivarfs alone for /sys/firmware/efi/efivars"},
      {Program::Tool,
       {"diff", "--efivarfs=@folder"},
       2,
       Stream::Err,
       "diff: --efivarfs is A; give B, the file to compare the live variable with"},
      // Names that JSON cannot carry as they are come out escaped
      {Program::Tool,
       {"show", "--json", "@" + kNotUtf8},
       0,
       Stream::Out,
       "f\\\\xFF.bin\"",
       "/dev/null",
       "",
       "internal error"},
      {Program::Tool,
       {"diff", "--json", "@rec.bin", "@" + kNotUtf8},
       0,
       Stream::Out,
       "f\\\\xFF.bin\"",
       "/dev/null",
       "",
       "internal error"},
      {Program::Tool,
       {"tokens", "--json", "@" + kNotUtf8},
       0,
       Stream::Out,
       "f\\\\xFF.bin\"",
       "/dev/null",
       "",
       "internal error"},
      {Program::Tool,
       {"table", "--json", "@t" + kNotUtf8},
       0,
       Stream::Out,
       "f\\\\xFF.bin\"",
       "/dev/null",
       "",
       "internal error"},
      {Program::Sim, {"--variable", "@folder"}, 1, Stream::Err, "settings-sim: "},
      {Program::Sim, {"--variable", "@folder"}, 1, Stream::Err, "folder: is a folder, not a file"},
      // Sizes: refused at once, the size told where the file system knows it
      {Program::Tool, {"show", "/dev/zero"}, 1, Stream::Err, "/dev/zero: more than 1667 bytes, not a settings record"},
      {Program::Tool, {"show", "@huge.bin"}, 1, Stream::Err, "huge.bin: 2147483648 bytes, not a settings record"},
      {Program::Tool, {"table", "/dev/zero"}, 1, Stream::Err, "/dev/zero: more than 2107 bytes, not an option table"},
      {Program::Tool,
       {"set", "@rec.bin", "--redfish", "@big.json", "-o", "@o"},
       1,
       Stream::Err,
       "big.json: 4194305 bytes, more than a settings body may hold (4194304 bytes); nothing written"},
      {Program::Sim, {"--variable", "/dev/zero"}, 1, Stream::Err, "/dev/zero: more than 1667 bytes"},
      {Program::Tool, {"table", "@zeros.bin"}, 1, Stream::Err, "not a valid option table (2 problems)"},
      {Program::Tool, {"table", "@zeros.bin"}, 1, Stream::Out, "no entries read"},
      // Formats
      {Program::Tool, {"show", "--format", "raw", "@efi.bin"}, 1, Stream::Err, "try --format efivarfs"},
      {Program::Tool, {"show", "--format", "efivarfs", "@rec.bin"}, 1, Stream::Err, "try --format raw"},
      {Program::Tool,
       {"show", "@attr.bin"},
       0,
       Stream::Out,
       "0x000000A7 (non-volatile, boot-service access, runtime access, time-based authenticated write access, "
       "enhanced authenticated access)"},
      {Program::Tool,
       {"show", "@odd.bin"},
       1,
       Stream::Err,
       "odd.bin: attributes 0x80000027 have bits that no UEFI variable has (0x80000000); this is not a variable's "
       "file"},
      // Counts of one
      {Program::Tool, {"show", "@one.bin"}, 1, Stream::Err, "one.bin: 1 byte of variable data, not a settings record"},
      {Program::Tool,
       {"show", "--format", "efivarfs", "@one.bin"},
       1,
       Stream::Err,
       "one.bin: 1 byte, too short for the 4 attribute bytes"},
      {Program::Tool, {"table", "@one.bin"}, 1, Stream::Out, "one.bin: 1 byte\n"},
      {Program::Tool, {"table", "@one.bin"}, 1, Stream::Out, "  1 byte, shorter than the 32-byte header"},
      {Program::Sim, {"--variable", "@one.bin"}, 0, Stream::Out, "stored                1 byte  (the driver"},
      // Bidirectional controls and separators from arguments come out escaped,
      // long arguments shortened with their size
      {Program::Tool,
       {"set", "@rec.bin", "Option7\xe2\x80\xae=1", "-o", "@o"},
       1,
       Stream::Err,
       "unknown option id 'Option7\\u202e'",
       "/dev/null",
       "",
       "\xe2\x80\xae"},
      {Program::Tool,
       {"show", "@evil\xe2\x80\xa8\xd8\x9c\xe2\x81\xa6.bin"},
       1,
       Stream::Err,
       "evil\\u2028\\u061c\\u2066.bin: No such file or directory"},
      {Program::Tool,
       {"set", "@rec.bin", std::string(100000, 'a') + "=1", "-o", "@o"},
       1,
       Stream::Err,
       "aaa...' (100002 bytes): unknown option id",
       "/dev/null",
       "",
       std::string(1000, 'a')},
      {Program::Tool,
       {"set", "@rec.bin", std::string(100000, 'a'), "-o", "@o"},
       2,
       Stream::Err,
       "aaa...' (100000 bytes): expected ID=VALUE",
       "/dev/null",
       "",
       std::string(1000, 'a')},
      {Program::Tool,
       {"show", "@" + std::string(100000, 'b')},
       1,
       Stream::Err,
       "bytes): File name too long",
       "/dev/null",
       "",
       std::string(5000, 'b')},
      {Program::Tool,
       {"tokens", "@rec.bin", "--pcd", "485=" + std::string(100000, '1')},
       1,
       Stream::Err,
       "111...' (100004 bytes): token 485 holds 32 bits",
       "/dev/null",
       "",
       std::string(1000, '1')},
      {Program::Tool,
       {"tokens", "@rec.bin", "--pcd", "485=\x1b[2J"},
       1,
       Stream::Err,
       "--pcd '485=\\u001b[2J': the value '\\u001b[2J' is not a number"},
      // Arguments left over, in the order given
      {Program::Tool,
       {"restore", "@rec.bin", "--bogus", "x"},
       2,
       Stream::Err,
       "The following arguments were not expected: --bogus x"},
      {Program::Sim, {"--variable", "@efi.bin"}, 0, Stream::Out, "attributes            0x00000007"},
      {Program::Sim, {"--variable", "-"}, 0, Stream::Out, "stored                1663 bytes\n", "@rec.bin"},
      // Reports
      {Program::Tool, {"show", "@rec.bin"}, 0, Stream::Out, "the driver prints its own stamp there"},
      {Program::Tool, {"show", "--changed", "@rec.bin"}, 0, Stream::Out, "No option differs from the defaults."},
      {Program::Tool, {"diff", "@rec.bin", "@byte32.bin"}, 1, Stream::Out, "No option differs; byte 32 does."},
      {Program::Tool,
       {"tokens", "--signature", "0x00870F10", "@rec.bin"},
       0,
       Stream::Out,
       "family hook on a processor with signature 0x00870F10"},
      {Program::Tool,
       {"tokens", "--signature", "0x00A00F00", "@rec.bin"},
       1,
       Stream::Err,
       "the driver loads only on signature 0x00830F00 or 0x00870F00"},
      // One way to say pin 60's state, in either spelling of an option
      {Program::Sim, {"--pin60=input-high"}, 0, Stream::Out, "option 238            0x01"},
      {Program::Tool, {"defaults", "--pin60=bogus", "-o", "@o"}, 2, Stream::Err, "--pin60"},
  };
  for (const MessageCase &Case : Cases) {
    std::vector<std::string> Args;
    for (const std::string &Arg : Case.Args) {
      Args.push_back(Arg.empty() ? Arg : Expand(Arg));
    }
    // Made anew for each row, so a closed or full output does not carry over to the next.
    RunOptions Options;
    Options.Stdin = Expand(Case.Stdin);
    Options.Stdout = Case.Stdout;
    const ToolResult R = ToolSession::Run(Case.Binary == Program::Tool ? ToolPath() : SimPath(), Args, Options);
    // Rows have no names, so a failure is identified by the first argument and the expected text.
    // The simulator also runs with no arguments, and Args[0] must not be read then.
    const std::string Label = (Case.Args.empty() ? std::string("(none)") : Case.Args[0]) + " ... -> " + Case.Text;
    EXPECT_EQ(R.Status, Case.Status) << Label << "\n" << R.Err;
    const std::string &Seen = Case.Where == Stream::Out ? R.Out : R.Err;
    EXPECT_NE(Seen.find(Case.Text), std::string::npos) << Label << "\nstdout: " << R.Out << "\nstderr: " << R.Err;
    // The guard is needed: find("") succeeds at position 0, so without it each row that leaves
    // Absent empty would fail.
    if (!Case.Absent.empty()) {
      EXPECT_EQ((R.Out + R.Err).find(Case.Absent), std::string::npos) << Label << "\n" << R.Out << R.Err;
    }
    // A command that fails must leave no output file behind, not even an empty or partial one.
    // Rows that do not name "@o" pass this trivially.
    if (Case.Status != 0) {
      EXPECT_FALSE(std::filesystem::exists(Path("o"))) << Label;
    }
    // Keeps one row's output from failing the rows after it. Removing a file that does not exist
    // is no error; remove just returns false.
    std::filesystem::remove(Path("o"));
  }
}

}  // namespace
}  // namespace tooltest
