// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-tool: read, edit and compare stored settings records and option
// tables with the driver's own catalogue and code.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>

#include "Cli.h"
#include "Printable.h"

namespace {

using namespace tool;

const std::map<std::string, FileFormat> kFormats = {
    {"auto", FileFormat::Auto}, {"raw", FileFormat::Raw}, {"efivarfs", FileFormat::Efivarfs}};

// The distance between two command names, for suggesting the near one.
size_t EditDistance(const std::string &A, const std::string &B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); J++) {
    Row[J] = J;
  }
  for (size_t I = 1; I <= A.size(); I++) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); J++) {
      const size_t Above = Row[J];
      const bool Same = A[I - 1] == B[J - 1];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (Same ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

// An unknown command named, with the near one: CLI11 would only say that a
// subcommand is required.
std::optional<std::string> UnknownCommand(const CLI::App &App, int argc, char **argv) {
  for (int I = 1; I < argc; I++) {
    const std::string Word = argv[I];
    if (Word.empty() || Word[0] == '-') {
      continue;
    }
    std::string Lower = Word;
    for (char &C : Lower) {
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
    std::string Near;
    size_t Best = 3;  // farther than two edits is no suggestion
    for (const CLI::App *Sub : App.get_subcommands({})) {
      const std::string &Name = Sub->get_name();
      if (Name == Word) {
        return std::nullopt;
      }
      // A start of three letters or more is as near as a name can be.
      const size_t Distance = Lower.size() >= 3 && Name.rfind(Lower, 0) == 0 ? 0 : EditDistance(Lower, Name);
      if (Distance < Best) {
        Best = Distance;
        Near = Name;
      }
    }
    std::string Text = "unknown command '" + Printable(Word, 64) + "'";
    if (Word == "help") {
      return Text + "; for help run 'settings-tool --help' or 'settings-tool COMMAND --help'";
    }
    if (!Near.empty()) {
      Text += "; did you mean '" + Near + "'?";
    }
    std::string Names;
    for (const CLI::App *Sub : App.get_subcommands({})) {
      if (!Names.empty()) {
        Names += ", ";
      }
      Names += Sub->get_name();
    }
    Text.append("; the commands are ").append(Names).append(".");
    return Text;
  }
  return std::nullopt;
}

// The message of a parse error. CLI11 names arguments left over last
// first, as it was handed them; they are named here in the order given.
std::string ParseMessage(const CLI::App &App, const CLI::ParseError &Error) {
  if (dynamic_cast<const CLI::ExtrasError *>(&Error) == nullptr) {
    return Error.what();
  }
  const std::vector<std::string> Left = App.remaining(true);
  if (Left.empty()) {
    return Error.what();
  }
  std::string Text =
      Left.size() == 1 ? "The following argument was not expected:" : "The following arguments were not expected:";
  for (const std::string &Arg : Left) {
    Text += " " + Arg;
  }
  return Text;
}

// Standard output checked last, for every command and for --help and
// --version: output that did not arrive is an error, whatever else went
// well. diff says trouble with 2, as diff(1) does.
int Finish(int Status, bool Diff) {
  const std::string Lost = FinishStandardOutput();
  if (Lost.empty()) {
    return Status;
  }
  std::cerr << "settings-tool: write error on standard output: " << Lost << "\n";
  return Diff ? 2 : Status != 0 ? Status : kExitBadInput;
}

int Run(Cli &C, int argc, char **argv) {
  C.App.parse(ExpandEfivarfs(argc, argv));
  const bool Live = C.Show.EfivarfsDir || C.Defaults.EfivarfsDir || C.Set.EfivarfsDir || C.Restore.EfivarfsDir ||
                    C.Diff.EfivarfsDir || C.Tokens.EfivarfsDir;
  if (C.PlainFolder && !Live && !C.RestoreCmd->parsed()) {
    throw CLI::ValidationError("--plain-folder",
                               "--plain-folder describes the folder of --efivarfs=DIR; give that too");
  }
  AcceptPlainFolder(C.PlainFolder);
  if (C.DiffCmd->parsed() && C.Diff.EfivarfsDir && !C.Diff.B.empty()) {
    throw CLI::ValidationError("diff", "--efivarfs is A: give one file, B");
  }
  if (C.ShowCmd->parsed()) {
    C.Show.Format = kFormats.at(C.ShowFormat);
    return RunShow(C.Show, std::cout);
  }
  if (C.DefaultsCmd->parsed()) {
    C.Defaults.Format = kFormats.at(C.DefaultsFormat);
    C.Defaults.Pin60Given = C.Pin60->count() != 0;
    return RunDefaults(C.Defaults, std::cout);
  }
  if (C.SetCmd->parsed()) {
    C.Set.Format = kFormats.at(C.SetFormat);
    return RunSet(C.Set, std::cout);
  }
  if (C.RestoreCmd->parsed()) {
    C.Restore.Format = kFormats.at(C.RestoreFormat);
    return RunRestore(C.Restore, std::cout);
  }
  if (C.DiffCmd->parsed()) {
    C.Diff.Format = kFormats.at(C.DiffFormat);
    return RunDiff(C.Diff, std::cout);
  }
  if (C.TableCmd->parsed()) {
    return RunTable(C.Table, std::cout);
  }
  if (C.ExportCmd->parsed()) {
    C.Export.Format = kFormats.at(C.ExportFormat);
    return RunExport(C.Export);
  }
  if (C.TokensCmd->parsed()) {
    C.Tokens.Format = kFormats.at(C.TokensFormat);
    const std::optional<uint64_t> Signature = ParseNumber(C.TokensSignature);
    if (!Signature || *Signature > 0xFFFFFFFFu) {
      throw ToolError(kExitUsage, "--signature wants a 32-bit number, decimal or 0x hex, not '" +
                                      Printable(C.TokensSignature, 64) + "'");
    }
    C.Tokens.Signature = static_cast<uint32_t>(*Signature);
    return RunTokens(C.Tokens, std::cout);
  }
  return RunCatalogue(C.Cat, std::cout);
}

}  // namespace

int main(int argc, char **argv) {
  PrepareProcess();
  // With the live variable, FILE (diff: A and B) and -o are not needed;
  // without it they are, and CLI11 must keep a place for them.
  const bool Live = std::any_of(argv + 1, argv + argc, [](const char *Arg) {
    return std::string(Arg) == "--efivarfs" || std::string(Arg).rfind("--efivarfs=", 0) == 0;
  });
  Cli C(Live);
  if (const std::optional<std::string> Unknown = UnknownCommand(C.App, argc, argv)) {
    std::cerr << "settings-tool: " << *Unknown << "\n";
    return Finish(kExitUsage, false);
  }
  try {
    const int Status = Run(C, argc, argv);
    return Finish(Status, C.DiffCmd->parsed());
  } catch (const CLI::ParseError &Error) {
    if (Error.get_exit_code() == 0) {
      return Finish(C.App.exit(Error), false);  // --help, --version
    }
    std::string Command = kToolName;
    for (const CLI::App *Sub : C.App.get_subcommands()) {
      Command += " " + Sub->get_name();
    }
    std::cerr << "settings-tool: " << Printable(ParseMessage(C.App, Error), 1000) << "\n"
              << "Try '" << Command << " --help' for more information.\n";
    return Finish(kExitUsage, false);
  } catch (const ToolError &Error) {
    std::cout.flush();
    std::cerr << "settings-tool: " << Error.what() << "\n";
    return Finish(Error.Code, C.DiffCmd->parsed());
  } catch (const std::exception &Error) {
    std::cout.flush();
    std::cerr << "settings-tool: internal error: " << Printable(Error.what(), 1000) << "\n";
    return Finish(C.DiffCmd->parsed() ? 2 : kExitBadInput, C.DiffCmd->parsed());
  }
}
