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

const std::filesystem::path kDocs = SETTINGS_TOOL_DOCS_DIR;

// The option names of a --help text: the first words of its option lines
// ("  -o,--output FILE ...", "  --signature EAX ...").
std::set<std::string> HelpOptions(const std::string &Help) {
  std::set<std::string> Names;
  std::istringstream In(Help);
  std::string Line;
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
  Text = std::regex_replace(Text, std::regex(R"(\\f[BIRP])"), " ");
  for (size_t At = Text.find("\\-"); At != std::string::npos; At = Text.find("\\-", At)) {
    Text.erase(At, 1);
  }
  std::set<std::string> Words;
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
    size_t Seen = 0;
    for (const std::vector<std::string> &Args : P.Helps) {
      const ToolResult R = std::string(P.Program) == "settings-tool" ? Tool(Args) : Sim(Args);
      ASSERT_EQ(R.Status, 0) << Args[0];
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
  const ToolResult R = S.Run("/bin/bash", {"-c", Script}, RunOptions{});
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::set<std::string> Lines;
  std::istringstream In(R.Out);
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty()) {
      Lines.insert(Line);
    }
  }
  return Lines;
}

TEST_F(ToolTest, TheCompletionOffersWhatComesNext) {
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
  for (const auto &File : Files) {
    EXPECT_EQ(Slurp(Prefix + "/" + File.Installed), Slurp(kDocs / File.Built)) << File.Installed;
  }
  for (const char *Program : {"settings-tool", "settings-sim"}) {
    const ToolResult R = ToolSession::Run(Prefix + "/bin/" + Program, {"--version"}, RunOptions{});
    EXPECT_EQ(R.Status, 0) << Program << R.Err;
    EXPECT_EQ(R.Out.rfind(std::string(Program) + " ", 0), 0u) << R.Out;
  }
}

}  // namespace
}  // namespace tooltest
