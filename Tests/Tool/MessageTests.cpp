// SPDX-License-Identifier: BSD-2-Clause-Patent
// What both tools say to a person who gets something wrong, or asks: one
// row per message, the exit status with it, and the stream it goes to.
#include <unistd.h>

#include "ToolHarness.h"

namespace tooltest {
namespace {

enum class Program { Tool, Sim };
enum class Stream { Out, Err };

struct MessageCase {
  Program Binary;
  std::vector<std::string> Args;  // "@name" is a fixture file of the scratch folder
  int Status;
  Stream Where;
  std::string Text;
  std::string Stdin = "/dev/null";
};

class MessageTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    const Bytes Record = Defaults();
    Store("rec.bin", Record);
    // An efivarfs file as a variable written with time-based authentication
    // and a bit of no defined meaning: 0x80000027.
    Bytes Attributed = {0x27, 0x00, 0x00, 0x80};
    Attributed.insert(Attributed.end(), Record.begin(), Record.end());
    Store("attr.bin", Attributed);
    Bytes Plain = {0x07, 0x00, 0x00, 0x00};
    Plain.insert(Plain.end(), Record.begin(), Record.end());
    Store("efi.bin", Plain);
    Bytes Byte32 = Record;
    Byte32[32] ^= 0xFF;
    Store("byte32.bin", Byte32);
    Store("zeros.bin", Bytes(2000, 0));
    std::filesystem::create_directory(Path("folder"));
    // 2 GiB that take no room: the tool must refuse them unread.
    Store("huge.bin", {});
    std::filesystem::resize_file(Path("huge.bin"), 2ull << 30);
  }
  std::string Expand(const std::string &Arg) const { return Arg[0] == '@' ? Path(Arg.substr(1)) : Arg; }
};

TEST_F(MessageTest, EachMessageSaysWhatIsWrong) {
  const MessageCase Cases[] = {
      // Commands
      {Program::Tool, {"frobnicate"}, 2, Stream::Err, "settings-tool: unknown command 'frobnicate'"},
      {Program::Tool, {"catalog"}, 2, Stream::Err, "unknown command 'catalog'; did you mean 'catalogue'?"},
      {Program::Tool, {"SHOW", "x"}, 2, Stream::Err, "unknown command 'SHOW'; did you mean 'show'?"},
      {Program::Tool, {"help"}, 2, Stream::Err, "'settings-tool --help'"},
      {Program::Tool, {"--version"}, 0, Stream::Out, "settings-tool "},
      {Program::Sim, {"--version"}, 0, Stream::Out, "settings-sim "},
      {Program::Tool, {"diff", "--help"}, 0, Stream::Out, "How A and B hold the record"},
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
      // Paths
      {Program::Tool, {"defaults", "-o", ""}, 1, Stream::Err, "settings-tool: '': an empty name names no file"},
      {Program::Tool,
       {"defaults", "-o", "/"},
       1,
       Stream::Err,
       "settings-tool: /: is a folder; give the name of a file"},
      {Program::Tool, {"defaults", "-o", "@no-such-folder/x.bin"}, 1, Stream::Err, "no-such-folder' does not exist"},
      {Program::Tool, {"show", "@folder"}, 1, Stream::Err, "folder: is a folder, not a file"},
      {Program::Sim, {"--variable", "@folder"}, 1, Stream::Err, "settings-sim: "},
      {Program::Sim, {"--variable", "@folder"}, 1, Stream::Err, "folder: is a folder, not a file"},
      // Sizes: refused at once, the size told where the file system knows it
      {Program::Tool, {"show", "/dev/zero"}, 1, Stream::Err, "/dev/zero: more than 1667 bytes, not a settings record"},
      {Program::Tool, {"show", "@huge.bin"}, 1, Stream::Err, "huge.bin: 2147483648 bytes, not a settings record"},
      {Program::Tool, {"table", "/dev/zero"}, 1, Stream::Err, "/dev/zero: more than 2107 bytes, not an option table"},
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
       "0x80000027 (non-volatile, boot-service access, runtime access, time-based authenticated write access, "
       "unknown bit 31)"},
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
    const std::string Stdin = Expand(Case.Stdin);
    const ToolResult R = Case.Binary == Program::Tool ? Tool(Args, Stdin) : Sim(Args, Stdin);
    const std::string Label = (Case.Args.empty() ? std::string("(none)") : Case.Args[0]) + " ... -> " + Case.Text;
    EXPECT_EQ(R.Status, Case.Status) << Label << "\n" << R.Err;
    const std::string &Seen = Case.Where == Stream::Out ? R.Out : R.Err;
    EXPECT_NE(Seen.find(Case.Text), std::string::npos) << Label << "\nstdout: " << R.Out << "\nstderr: " << R.Err;
    if (Case.Status != 0) {
      EXPECT_FALSE(std::filesystem::exists(Path("o"))) << Label;
    }
  }
}

}  // namespace
}  // namespace tooltest
