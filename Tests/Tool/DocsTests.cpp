// SPDX-License-Identifier: BSD-2-Clause-Patent
// The manual pages and bash completions of both tools, as the build writes
// them and make install puts them in place: every option --help names is in
// both, and the completion offers what a person types next.
#include <regex>
#include <set>
#include <sstream>

#include "ToolHarness.h"

namespace tooltest {
namespace {

// Parses the help output, manuals and completion scripts as text, and runs the programs to check
// that these texts agree with them. HelpOptions and WordsOf reduce the texts to sets of words that
// the first test compares; Examples cuts command lines out of a manual for bash to run; Offered
// calls a completion function in a fresh bash and collects its answers. The last test installs the
// build and compares the installed copies with the files in this folder. The tests share no state
// but this path, and each works in the scratch folder of its fixture.
const std::filesystem::path kDocs = DocsDir();

// The option names of a --help text: the first words of its option lines
// ("  -o,--output FILE ...", "  --signature EAX ...").
std::set<std::string> HelpOptions(const std::string &Help) {
  std::set<std::string> Names;
  std::istringstream In(Help);
  std::string Line;
  // The capture ends at the first character outside the class, so "  -o,--output FILE" gives
  // "-o,--output", which the comma split turns into "-o" and "--output". A space after the comma
  // would end the capture early and lose the long name.
  const std::regex OptionLine(R"(^\s+(-[-A-Za-z0-9,]+))");
  while (std::getline(In, Line)) {
    std::smatch Match;
    if (std::regex_search(Line, Match, OptionLine)) {
      std::istringstream Names_(Match[1].str());
      std::string Name;
      while (std::getline(Names_, Name, ',')) {
        Names.insert(Name);
      }
    }
  }
  return Names;
}

// The words of a text, a roff text's "\-" read as "-" and its font changes
// (\fB, \fI, \fR) left out.
std::set<std::string> WordsOf(std::string Text) {
  // A space takes the place of a font change: "\fB\-\-json\fR" ends up as the word "--json". Left
  // in, the letters of the change would stick to the name as "fB--json".
  Text = std::regex_replace(Text, std::regex(R"(\\f[BIRP])"), " ");
  // Erasing the backslash leaves At on the dash, so the next search starts there and finds the
  // second escape of "\-\-".
  for (size_t At = Text.find("\\-"); At != std::string::npos; At = Text.find("\\-", At)) {
    Text.erase(At, 1);
  }
  std::set<std::string> Words;
  // Words are compared whole, so "--format" is not satisfied by a longer name that contains it.
  // Since "=" belongs to a word, "--format=raw" does not count as "--format" either.
  const std::regex Word(R"([-A-Za-z0-9=]+)");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Word); It != std::sregex_iterator(); ++It) {
    Words.insert(It->str());
  }
  return Words;
}

TEST_F(ToolTest, EveryOptionOfTheHelpIsInTheManualAndTheCompletion) {
  const struct {
    const char *Program;
    std::vector<std::vector<std::string>> Helps;  // the --help calls that list its options
  } Programs[] = {
      {"settings-tool",
       {{"--help"},
        {"show", "--help"},
        {"defaults", "--help"},
        {"set", "--help"},
        {"restore", "--help"},
        {"diff", "--help"},
        {"table", "--help"},
        {"export", "--help"},
        {"tokens", "--help"},
        {"catalogue", "--help"}}},
      {"settings-sim", {{"--help"}}},
  };
  for (const auto &P : Programs) {
    SCOPED_TRACE(P.Program);
    const std::set<std::string> Manual = WordsOf(Slurp(kDocs / (std::string(P.Program) + ".1")));
    const std::set<std::string> Completion = WordsOf(Slurp(kDocs / (std::string(P.Program) + ".bash")));
    ASSERT_FALSE(Manual.empty());
    ASSERT_FALSE(Completion.empty());
    // Counts the options over all help calls of one program. Without it, a help layout that
    // HelpOptions cannot read would give empty sets and the test would pass with nothing compared.
    size_t Seen = 0;
    for (const std::vector<std::string> &Args : P.Helps) {
      // The name is made a std::string so that == compares the text and not two pointers.
      const ToolResult R = std::string(P.Program) == "settings-tool" ? Tool(Args) : Sim(Args);
      ASSERT_EQ(R.Status, 0) << Args[0];
      // With two arguments the first is a command, as in "show --help", and its name must be
      // documented too. A lone "--help" has no command to look up.
      if (Args.size() > 1) {
        EXPECT_TRUE(Manual.count(Args[0])) << "command " << Args[0] << " not in the manual";
        EXPECT_TRUE(Completion.count(Args[0])) << "command " << Args[0] << " not in the completion";
      }
      for (const std::string &Option : HelpOptions(R.Out)) {
        Seen++;
        EXPECT_TRUE(Manual.count(Option)) << Args[0] << ": " << Option << " not in the manual";
        EXPECT_TRUE(Completion.count(Option)) << Args[0] << ": " << Option << " not in the completion";
      }
    }
    EXPECT_GT(Seen, 0u) << "no option read from the help";
  }
}

// The command lines of a manual's EXAMPLES section (each unfilled line of
// it), as a shell reads them, under the heading (.SS) each stands in.
struct ExampleLine {
  std::string Heading, Line;
};
// A small state machine over the lines: a .SH line opens or closes the section, .SS sets the
// heading for the lines after it, and .nf and .fi switch collecting on and off. Lines outside the
// section are skipped before .nf is looked at, so unfilled text elsewhere has no effect.
std::vector<ExampleLine> Examples(const std::string &Manual) {
  std::vector<ExampleLine> Lines;
  std::istringstream In(Manual);
  std::string Line, Heading;
  bool InSection = false, Unfilled = false;
  while (std::getline(In, Line)) {
    if (Line.rfind(".SH ", 0) == 0) {
      InSection = Line == ".SH EXAMPLES";
    } else if (!InSection) {
      continue;
    } else if (Line.rfind(".SS ", 0) == 0) {
      Heading = Line.substr(4);
    } else if (Line == ".nf" || Line == ".fi") {
      Unfilled = Line == ".nf";
    } else if (Unfilled) {
      // Undoes two roff escapes: "\-" becomes "-" and "\e" becomes a single backslash. The search
      // goes on at At + 1, past the character just produced, so a backslash made from "\e" is not
      // read as the start of another escape.
      for (size_t At = Line.find('\\'); At != std::string::npos; At = Line.find('\\', At + 1)) {
        if (At + 1 < Line.size() && Line[At + 1] == '-') {
          Line.erase(At, 1);
        } else if (At + 1 < Line.size() && Line[At + 1] == 'e') {
          Line.erase(At + 1, 1);
        }
      }
      // An empty line or a roff request inside the unfilled block is collected as well, and the
      // test below then reports it as a line that does not start with the program's name.
      Lines.push_back({Heading, Line});
    }
  }
  return Lines;
}

// The search resumes behind the inserted text, so To may contain From, as it does when "
// --efivarfs" becomes " --efivarfs=..."; starting again at At would never end. From must not be
// empty, for an empty string is found at every position.
std::string Replaced(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

// Every example of both manuals runs as it stands, in its manual's order,
// in a folder that holds what the EXAMPLES section says it holds; the live
// variable is a plain folder's, which --plain-folder lets stand in for
// efivarfs. Each command of the tool has an example.
TEST_F(ToolTest, EveryExampleOfTheManualsRuns) {
  const std::string Bin = Path("bin"), Vars = Path("vars");
  std::filesystem::create_directory(Bin);
  std::filesystem::create_directory(Vars);
  // The links carry the names that the manuals use, so that the shell finds the programs through
  // PATH. Their targets must be absolute, because a relative one would be resolved from the bin
  // folder.
  std::filesystem::create_symlink(std::filesystem::absolute(ToolPath()), Bin + "/settings-tool");
  std::filesystem::create_symlink(std::filesystem::absolute(SimPath()), Bin + "/settings-sim");
  Store("setup.bin", Defaults());
  const std::string Body = R"({"Attributes": {"Option7": 2}})";
  Store("body.json", Bytes(Body.begin(), Body.end()));
  const ToolResult Live = Tool({"defaults", "--efivarfs=" + Vars, "--plain-folder"});
  ASSERT_EQ(Live.Status, 0) << Live.Err;

  std::set<std::string> Headings;
  for (const char *Program : {"settings-tool", "settings-sim"}) {
    const std::vector<ExampleLine> Lines = Examples(Slurp(kDocs / (std::string(Program) + ".1")));
    EXPECT_FALSE(Lines.empty()) << Program << ": no example";
    for (const ExampleLine &Example : Lines) {
      SCOPED_TRACE(Example.Line);
      EXPECT_EQ(Example.Line.rfind(Program, 0), 0u) << "an example of " << Program << " that does not run it";
      Headings.insert(Example.Heading);
      std::string Line = Replaced(Example.Line, " --efivarfs", " --efivarfs=" + Vars + " --plain-folder");
      Line = Replaced(Line, "/sys/firmware/efi/efivars", Vars);
      // With pipefail an example fails when any stage of its pipeline fails, not just the last.
      // The folders stand in single quotes, so their paths may not contain one, while $PATH stays
      // outside the quotes to be expanded.
      std::string Script = "set -o pipefail; export PATH='";
      Script.append(Bin).append("':$PATH; cd '").append(Dir.string()).append("' && ").append(Line);
      const ToolResult R = ToolSession::Run("/bin/bash", {"-c", Script}, RunOptions{});
      EXPECT_EQ(R.Status, 0) << R.Err;
      EXPECT_EQ(R.Err, "");
    }
  }
  for (const char *Command : {"show", "defaults", "set", "restore", "diff", "table", "export", "tokens", "catalogue"}) {
    EXPECT_TRUE(Headings.count(Command)) << "no example of " << Command;
  }
}

// What the completion function offers for a command line whose last word
// is being typed.
std::set<std::string> Offered(const ToolSession &S, const std::vector<std::string> &Words) {
  const std::string &Program = Words[0];
  std::string Script = "source '" + (kDocs / (Program + ".bash")).string() + "'; COMP_WORDS=(";
  for (const std::string &Word : Words) {
    Script += "'" + Word + "' ";
  }
  Script += "); COMP_CWORD=" + std::to_string(Words.size() - 1) + "; cd '" + S.Dir.string() + "'; _" +
            (Program == "settings-tool" ? std::string("settings_tool") : std::string("settings_sim")) +
            " 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The status is that of the closing printf, so a nonzero return of the completion function does
  // not show here.
  const ToolResult R = S.Run("/bin/bash", {"-c", Script}, RunOptions{});
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::set<std::string> Lines;
  std::istringstream In(R.Out);
  for (std::string Line; std::getline(In, Line);) {
    // For an empty COMPREPLY printf still prints one blank line; dropping it makes "nothing
    // offered" an empty set.
    if (!Line.empty()) {
      Lines.insert(Line);
    }
  }
  return Lines;
}

TEST_F(ToolTest, TheCompletionOffersWhatComesNext) {
  // The cases need the file's name, not its content. A second file starting with "set" in the
  // folder would break the exact cases that expect "setup.bin" alone.
  Store("setup.bin", {});
  using Set = std::set<std::string>;
  const struct {
    std::vector<std::string> Words;
    Set Expected;  // all of them offered, and for an exact case nothing else
    bool Exact;
  } Cases[] = {
      {{"settings-tool", "s"}, {"show", "set"}, true},
      {{"settings-tool", "defaults", "--pin60", "in"}, {"input-low", "input-high"}, true},
      {{"settings-tool", "defaults", "--format", ""}, {"raw", "efivarfs"}, true},
      {{"settings-tool", "show", "--format", "e"}, {"efivarfs"}, true},
      {{"settings-tool", "tokens", "--signature", ""}, {"0x00830F00", "0x00870F00"}, true},
      {{"settings-tool", "tokens", "--pcd", "4"}, {"485=", "498="}, true},
      {{"settings-tool", "set", "setup.bin", "Option23"}, {"Option23=", "Option238="}, false},
      {{"settings-tool", "set", "setup.bin", "By"}, {"Byte32="}, true},
      {{"settings-tool", "set", "setup.bin", "48"}, {"48=", "485="}, false},
      {{"settings-tool", "catalogue", "--"}, {"--json", "--redfish", "--c-header", "--help"}, true},
      {{"settings-tool", "show", "set"}, {"setup.bin"}, true},
      {{"settings-sim", "--format", "e"}, {"efivarfs"}, true},
      {{"settings-sim", "--pin60", "output"}, {"output-low", "output-high"}, true},
      {{"settings-sim", "--d"}, {"--debug-tool"}, true},
      {{"settings-sim", "--variable", "set"}, {"setup.bin"}, true},
  };
  for (const auto &Case : Cases) {
    std::string Line;
    for (const std::string &Word : Case.Words) {
      Line += Word + " ";
    }
    SCOPED_TRACE(Line);
    const Set Got = Offered(*this, Case.Words);
    // A prefix such as "48" can match more ids than the two listed, so an inexact case looks for
    // its own words and lets others stand.
    if (Case.Exact) {
      EXPECT_EQ(Got, Case.Expected);
    } else {
      for (const std::string &Word : Case.Expected) {
        EXPECT_TRUE(Got.count(Word)) << Word;
      }
    }
  }
}

TEST_F(ToolTest, InstallPutsProgramsManualsAndCompletionsUnderThePrefix) {
  const std::string Prefix = Path("prefix");
  const ToolResult Installed =
      ToolSession::Run(SETTINGS_CMAKE, {"--install", SETTINGS_BUILD_DIR, "--prefix", Prefix}, RunOptions{});
  ASSERT_EQ(Installed.Status, 0) << Installed.Out << Installed.Err;
  const struct {
    std::string Installed, Built;
  } Files[] = {
      {"share/man/man1/settings-tool.1", "settings-tool.1"},
      {"share/man/man1/settings-sim.1", "settings-sim.1"},
      {"share/bash-completion/completions/settings-tool", "settings-tool.bash"},
      {"share/bash-completion/completions/settings-sim", "settings-sim.bash"},
  };
  // The completions lose their ".bash" ending on installation, since bash-completion loads a file
  // by the name of the command being completed.
  for (const auto &File : Files) {
    EXPECT_EQ(Slurp(Prefix + "/" + File.Installed), Slurp(kDocs / File.Built)) << File.Installed;
  }
  for (const char *Program : {"settings-tool", "settings-sim"}) {
    const ToolResult R = ToolSession::Run(Prefix + "/bin/" + Program, {"--version"}, RunOptions{});
    EXPECT_EQ(R.Status, 0) << Program << R.Err;
    // The space after the name is part of the check, so a longer name that merely begins the same
    // way does not pass.
    EXPECT_EQ(R.Out.rfind(std::string(Program) + " ", 0), 0u) << R.Out;
  }
}

}  // namespace
}  // namespace tooltest
