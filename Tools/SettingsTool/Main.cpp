// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-tool: read, edit and compare stored settings records and option
// tables with the driver's own catalogue and code.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>

#include "Commands.h"

namespace {

using namespace tool;

const std::map<std::string, FileFormat> kFormats = {
    {"auto", FileFormat::Auto}, {"raw", FileFormat::Raw}, {"efivarfs", FileFormat::Efivarfs}};

constexpr const char *kFormatHelp =
    " the record: raw (the 1663 bytes), efivarfs (4 bytes of attributes first, as Linux shows a variable) or auto "
    "(efivarfs for a file of 1667 bytes, raw otherwise)";

constexpr const char *kStreamNote = "A FILE of '-' is standard input.";

constexpr const char *kExitFooter = "Exit status: 0 success, 1 bad input, 2 usage error.";

constexpr const char *kEfivarfsHelp =
    "The live variable, UlxSetupRqw-3a997502-647a-4c82-998e-52ef9486a247 in the efivarfs mount DIR (default "
    "/sys/firmware/efi/efivars; a DIR is given as --efivarfs=DIR)";

// --efivarfs takes its folder only as --efivarfs=DIR, the way optional
// arguments of long options work, so that a following FILE or ID=VALUE is
// never taken for it.
std::vector<std::string> ExpandEfivarfs(int argc, char **argv) {
  std::vector<std::string> Args;
  for (int I = 1; I < argc; I++) {
    const std::string Arg = argv[I];
    if (Arg == "--") {
      Args.insert(Args.end(), argv + I, argv + argc);
      break;
    }
    Args.push_back(Arg == "--efivarfs" ? std::string("--efivarfs=") + kEfivarfsMount : Arg);
  }
  std::reverse(Args.begin(), Args.end());  // CLI11 takes them last first
  return Args;
}

CLI::Option *AddEfivarfs(CLI::App *Command, std::optional<std::string> &Dir, const std::string &Help) {
  return Command->add_option("--efivarfs", Dir, std::string(kEfivarfsHelp) + Help)->type_name("[=DIR]");
}

// Files: "How FILE holds", "How A and B hold".
CLI::Option *AddFormat(CLI::App *Command, std::string &Format, const std::string &Files = "How FILE holds") {
  return Command->add_option("--format", Format, Files + kFormatHelp)
      ->check(CLI::IsMember({"auto", "raw", "efivarfs"}))
      ->default_val("auto");
}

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
    std::string Text = "unknown command '" + Word + "'";
    if (Word == "help") {
      return Text + "; for help run 'settings-tool --help' or 'settings-tool COMMAND --help'";
    }
    if (!Near.empty()) {
      Text += "; did you mean '" + Near + "'?";
    }
    return Text + " Commands: show, defaults, set, diff, export, table, tokens, catalogue.";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
  // With the live variable, FILE (diff: B) and -o are not needed; without
  // it they are, and CLI11 must keep a place for them.
  const bool Live = std::any_of(argv + 1, argv + argc, [](const char *Arg) {
    return std::string(Arg) == "--efivarfs" || std::string(Arg).rfind("--efivarfs=", 0) == 0;
  });
  CLI::App App{
      "Read, edit and compare the processor settings record (the \"UlxSetupRqw\" variable) and the "
      "option tables the settings driver exports. Every decoding uses the driver's own catalogue, and "
      "what the driver makes of a record is found by running its load on the simulated platform.",
      "settings-tool"};
  App.require_subcommand(1);
  App.set_version_flag("--version", "settings-tool " SETTINGS_VERSION, "Print the version and exit");
  App.footer(std::string(kExitFooter) + " Run 'settings-tool COMMAND --help' for a command's options.");

  ShowArgs Show;
  std::string ShowFormat;
  CLI::App *ShowCmd = App.add_subcommand(
      "show",
      "Decode a stored record: option id, offset, width, value and default, changes from the defaults "
      "marked, and what the driver does with it at load");
  CLI::Option *ShowFile =
      ShowCmd->add_option("FILE", Show.File, "The stored record ('-': standard input)")->required(!Live);
  AddEfivarfs(ShowCmd, Show.EfivarfsDir, ", instead of FILE")->excludes(ShowFile);
  AddFormat(ShowCmd, ShowFormat);
  CLI::Option *ShowJson = ShowCmd->add_flag("--json", Show.Json, "Print JSON for machines");
  ShowCmd->add_flag("--redfish", Show.Redfish, "Print the record as a Redfish BIOS attributes object")
      ->excludes(ShowJson);
  ShowCmd->add_flag("--changed", Show.Changed, "List only the options that differ from the defaults");
  ShowCmd->footer(
      "A file of another size than 1663 bytes is no record: the driver ignores such a variable and "
      "loads its defaults; show says so and exits with 1. A file of more than 1667 bytes is refused "
      "unread.\n" +
      std::string(kStreamNote) + "\n" + std::string(kExitFooter));

  DefaultsArgs Defaults;
  CLI::App *DefaultsCmd =
      App.add_subcommand("defaults", "Write the record that the driver builds when no variable is stored");
  CLI::Option *DefaultsOut =
      DefaultsCmd->add_option("-o,--output", Defaults.Output, "Where to write it ('-': standard output)")
          ->required(!Live);
  AddEfivarfs(DefaultsCmd, Defaults.EfivarfsDir,
              ", written instead of a file: created with attributes 0x7 (non-volatile, boot-service and runtime "
              "access) when absent, its stored attributes kept otherwise")
      ->excludes(DefaultsOut);
  CLI::Option *Pin60 =
      DefaultsCmd
          ->add_option("--pin60", Defaults.Pin60,
                       "Pin 60 of the board controller, whose override sets option 238: none (no controller "
                       "answers; the option stays 0), input-low (0), input-high (1), output-low (0) or "
                       "output-high (unchanged)")
          ->check(CLI::IsMember({"none", "input-low", "input-high", "output-low", "output-high"}))
          ->default_val("none");
  // The older spelling, kept for scripts that use it.
  DefaultsCmd->add_option("--option-238", Defaults.Option238)
      ->check(CLI::IsMember({"0", "1", "keep"}))
      ->group("")
      ->excludes(Pin60);
  std::string DefaultsFormat;
  DefaultsCmd
      ->add_option("--format", DefaultsFormat,
                   "raw (the 1663 bytes) or efivarfs (the attributes 0x7, non-volatile, boot-service and runtime "
                   "access, in front, as efivarfs wants them)")
      ->check(CLI::IsMember({"raw", "efivarfs"}))
      ->default_val("raw");
  DefaultsCmd->footer(kExitFooter);

  SetArgs Set;
  std::string SetFormat;
  CLI::App *SetCmd = App.add_subcommand("set", "Change options of a stored record and write the result to OUT");
  SetCmd->add_option(
      "FILE ASSIGNMENT", Set.Positionals,
      "FILE, the stored record (1663 bytes, or 1667 from efivarfs; '-': standard input; may be left out with "
      "--efivarfs, which then is the source too), then ID=VALUE..., ID an option id 0-485 (or its "
      "attribute name, Option238), VALUE decimal or 0x hex within the option's width");
  CLI::Option *SetOut = SetCmd
                            ->add_option("-o,--output", Set.Output,
                                         "Where to write the changed record ('-': standard output); may be FILE itself")
                            ->required(!Live);
  SetCmd
      ->add_option("--redfish", Set.RedfishBody,
                   "A Redfish settings body, {\"Attributes\": {\"Option7\": 2, ...}} ('-' for standard input): "
                   "every attribute is checked against the registry of 'catalogue --redfish' and any bad one "
                   "refuses the whole body")
      ->type_name("BODY");
  AddEfivarfs(SetCmd, Set.EfivarfsDir, ", written instead of OUT (its stored attributes kept)")->excludes(SetOut);
  AddFormat(SetCmd, SetFormat);
  SetCmd->footer(
      "OUT keeps the format of FILE (efivarfs attributes included). A regular OUT is replaced through a "
      "temporary file and a rename and keeps its mode and owner; a symbolic link's target is replaced; "
      "a FIFO or character device is written to; a file its mode does not let you write is refused. On "
      "any error nothing is written. The live variable is written in one write "
      "(its immutable flag lifted for it and set again) and read back; a failed write leaves it as it "
      "was. With --redfish or --efivarfs every change is shown, old value and new.\n" +
      std::string(kExitFooter));

  DiffArgs Diff;
  std::string DiffFormat;
  CLI::App *DiffCmd = App.add_subcommand("diff", "List the options in which two stored records differ");
  DiffCmd->add_option("A", Diff.A, "The first record")->required();
  DiffCmd->add_option("B", Diff.B, "The second record")->required(!Live);
  AddEfivarfs(DiffCmd, Diff.EfivarfsDir, ", as A; the one file given is then B");
  AddFormat(DiffCmd, DiffFormat, "How A and B hold");
  DiffCmd->add_flag("--json", Diff.Json, "Print JSON for machines");
  DiffCmd->footer(
      "Options and byte 32 count; the header and the tail, which the driver does not keep, are "
      "noted only. A or B may be '-' for standard input.\nExit status as diff(1): 0 the same, 1 different, 2 trouble "
      "(unreadable or "
      "wrong-size file, usage error).");

  TableArgs Table;
  CLI::App *TableCmd =
      App.add_subcommand("table",
                         "Decode and check a \"$INV\" option table: signature, version, width codes, end marker, every "
                         "option once with the catalogue's width");
  TableCmd->add_option("FILE", Table.File, "The table as the option table hook writes it ('-': standard input)")
      ->required();
  TableCmd->add_flag("--json", Table.Json, "Print JSON for machines");
  TableCmd->footer(
      "A file of more than 2107 bytes, the hook's buffer, is refused unread. After a wrong signature or "
      "version no entries are listed, and at most 20 problems are.\nExit status: 0 a valid table, 1 an invalid or "
      "unreadable one, 2 usage error.");

  ExportArgs Export;
  std::string ExportFormat;
  CLI::App *ExportCmd = App.add_subcommand(
      "export", "Write the \"$INV\" option table that the driver exports after loading a stored record");
  ExportCmd->add_option("FILE", Export.File, "The stored record")->required();
  ExportCmd->add_option("-o,--output", Export.Output, "Where to write the table ('-': standard output); never FILE")
      ->required();
  AddFormat(ExportCmd, ExportFormat);
  ExportCmd->footer(
      "The table is written as far as its end marker (2098 bytes), with the header bytes 8-31 and "
      "the type bits 2-7 that the driver leaves alone zero. The board plays no controller, so "
      "option 238 is exported as stored.\n" +
      std::string(kExitFooter));

  TokensArgs Tokens;
  std::string TokensFormat;
  CLI::App *TokensCmd = App.add_subcommand(
      "tokens",
      "Show what the driver's family hook writes into configuration tokens 485, 498, 591 and 559 for "
      "a record, bit by bit");
  CLI::Option *TokensFile =
      TokensCmd->add_option("FILE", Tokens.File, "The stored record ('-': standard input)")->required(!Live);
  AddEfivarfs(TokensCmd, Tokens.EfivarfsDir, ", instead of FILE")->excludes(TokensFile);
  TokensCmd->add_option("--pcd", Tokens.Pcd,
                        "TOKEN=VALUE, the token's value before the hook (485, 498, 591 or 559; 0 when not given)");
  std::string TokensSignature;
  TokensCmd
      ->add_option("--signature", TokensSignature,
                   "CPUID 0x80000001 EAX of the processor the hook runs on: 0x00830F00 (the default) or 0x00870F00, "
                   "the two the driver supports")
      ->default_val("0x00830F00");
  AddFormat(TokensCmd, TokensFormat);
  TokensCmd->add_flag("--json", Tokens.Json, "Print JSON for machines");
  TokensCmd->footer(
      "The record is loaded by the driver as a stored variable and the hook runs on a processor "
      "with the chosen signature.\n" +
      std::string(kExitFooter));

  CatalogueArgs Cat;
  CLI::App *CatCmd = App.add_subcommand("catalogue", "List every option: id, record offset, width and default");
  CLI::Option *CatJson = CatCmd->add_flag("--json", Cat.Json, "Print JSON for setup front ends");
  CLI::Option *CatRedfish =
      CatCmd->add_flag("--redfish", Cat.Redfish, "Print a Redfish BIOS attribute registry, one attribute per option")
          ->excludes(CatJson);
  CatCmd
      ->add_flag("--c-header", Cat.CHeader,
                 "Print a C99 header of macros: each option's offset, width and default, and a list macro over all")
      ->excludes(CatJson)
      ->excludes(CatRedfish);
  CatCmd->footer(kExitFooter);

  if (const std::optional<std::string> Unknown = UnknownCommand(App, argc, argv)) {
    std::cerr << "settings-tool: " << *Unknown << "\n";
    return kExitUsage;
  }
  try {
    std::vector<std::string> Args = ExpandEfivarfs(argc, argv);
    App.parse(Args);
    if (DiffCmd->parsed() && Diff.EfivarfsDir && !Diff.B.empty()) {
      throw CLI::ValidationError("diff", "--efivarfs is A: give one file, B");
    }
  } catch (const CLI::ParseError &Error) {
    if (Error.get_exit_code() == 0) {
      return App.exit(Error);
    }
    std::string Command = "settings-tool";
    for (const CLI::App *Sub : App.get_subcommands()) {
      Command += " " + Sub->get_name();
    }
    std::cerr << "settings-tool: " << Error.what() << "\n"
              << "Try '" << Command << " --help' for more information.\n";
    return kExitUsage;
  }

  int Status = 0;
  try {
    if (ShowCmd->parsed()) {
      Show.Format = kFormats.at(ShowFormat);
      Status = RunShow(Show, std::cout);
    } else if (DefaultsCmd->parsed()) {
      Defaults.Format = kFormats.at(DefaultsFormat);
      Status = RunDefaults(Defaults, std::cout);
    } else if (SetCmd->parsed()) {
      Set.Format = kFormats.at(SetFormat);
      Status = RunSet(Set, std::cout);
    } else if (DiffCmd->parsed()) {
      Diff.Format = kFormats.at(DiffFormat);
      Status = RunDiff(Diff, std::cout);
    } else if (TableCmd->parsed()) {
      Status = RunTable(Table, std::cout);
    } else if (ExportCmd->parsed()) {
      Export.Format = kFormats.at(ExportFormat);
      Status = RunExport(Export);
    } else if (TokensCmd->parsed()) {
      Tokens.Format = kFormats.at(TokensFormat);
      bool TooLarge = false;
      const std::optional<uint64_t> Signature = ParseNumber(TokensSignature, &TooLarge);
      if (!Signature || *Signature > 0xFFFFFFFFu) {
        throw ToolError(kExitUsage,
                        "--signature wants a 32-bit number, decimal or 0x hex, not '" + TokensSignature + "'");
      }
      Tokens.Signature = static_cast<uint32_t>(*Signature);
      Status = RunTokens(Tokens, std::cout);
    } else if (CatCmd->parsed()) {
      Status = RunCatalogue(Cat, std::cout);
    }
  } catch (const ToolError &Error) {
    std::cout.flush();
    std::cerr << "settings-tool: " << Error.what() << "\n";
    return Error.Code;
  } catch (const std::exception &Error) {
    std::cout.flush();
    std::cerr << "settings-tool: internal error: " << Error.what() << "\n";
    return DiffCmd->parsed() ? 2 : kExitBadInput;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "settings-tool: write error on standard output\n";
    return DiffCmd->parsed() ? 2 : kExitBadInput;
  }
  return Status;
}
