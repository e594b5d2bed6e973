// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Cli.h"

#include <algorithm>

#include "Printable.h"
#include "Redfish.h"

namespace tool {

const char *const kToolName = "settings-tool";
const char *const kToolSummary =
    "Read, edit and compare the processor settings record (the \"UlxSetupRqw\" variable) and the "
    "option tables the settings driver exports. Every decoding uses the driver's own catalogue, and "
    "what the driver makes of a record is found by running its load on the simulated platform.";

namespace {

// Used twice: as the IsMember check of --format and as the word list AddFormat stores in Choices,
// so what the parser accepts and what is offered stay the same.
const std::vector<std::string> kFormatNames = {"auto", "raw", "efivarfs"};
// Shared by the check of --pin60 and its entry in Choices, so a state added here reaches both.
const std::vector<std::string> kPin60States = {"none", "input-low", "input-high", "output-low", "output-high"};

// Begins with a space because AddFormat puts the start of the sentence before it, "How FILE holds"
// or "How A and B hold". The two sizes are one record apart from its prefix: 1663 + 4 = 1667.
constexpr const char *kFormatHelp =
    " the record: raw (the 1663 bytes), efivarfs (4 bytes of attributes first, as Linux shows a variable) or auto "
    "(efivarfs for a file of 1667 bytes, raw otherwise)";

constexpr const char *kStreamNote = "A FILE of '-' is standard input.";

constexpr const char *kExitFooter = "Exit status: 0 success, 1 bad input, 2 usage error.";

// Has no full stop at its end: AddEfivarfs appends each command's own ending, which begins with a
// comma or a semicolon.
constexpr const char *kEfivarfsHelp =
    "The live variable, UlxSetupRqw-3a997502-647a-4c82-998e-52ef9486a247 in the efivarfs mount DIR (default "
    "/sys/firmware/efi/efivars; a DIR is given as --efivarfs=DIR)";

constexpr const char *kPlainFolderHelp =
    "DIR of --efivarfs is a plain folder that stands in for an efivarfs mount (for rehearsals and tests): no "
    "warning that it is none";

}  // namespace

// Rewrites a bare --efivarfs into --efivarfs=DIR with the default mount. Without this the parser
// would take the next word as the folder: in "set --efivarfs 7=2" the assignment 7=2 would be
// lost. The program name is dropped and the list comes back reversed, so "show --efivarfs" gives
// the mount option first and "show" last.
std::vector<std::string> ExpandEfivarfs(int argc, char **argv) {
  std::vector<std::string> Args;
  for (int I = 1; I < argc; I++) {
    const std::string Arg = argv[I];
    // From "--" on, words are operands. They are copied unchanged, "--" included, so a file that
    // is itself called --efivarfs after it is not expanded.
    if (Arg == "--") {
      Args.insert(Args.end(), argv + I, argv + argc);
      break;
    }
    // An empty folder is refused here, before the parser runs. It leaves as a ToolError with the
    // usage status and not as a CLI11 parse error, so the caller has to catch it around this call
    // too.
    if (Arg == "--efivarfs=") {
      throw ToolError(kExitUsage, "--efivarfs=: no folder after '='; give --efivarfs=DIR, or --efivarfs alone for " +
                                      std::string(kEfivarfsMount));
    }
    // Only the exact word is replaced; --efivarfs=DIR already carries its value and passes through
    // as given.
    Args.push_back(Arg == "--efivarfs" ? std::string("--efivarfs=") + kEfivarfsMount : Arg);
  }
  std::reverse(Args.begin(), Args.end());  // CLI11 takes them last first
  return Args;
}

// Registers every command and binds its options to the argument members, which parsing then fills.
// CLI11 keeps references to those members, so the object has to stay where it is while App is in
// use. Live lifts the requirement for FILE or -o on commands where --efivarfs can take that place;
// table and export have no such option and restore always needs its FILE, so they ignore it.
Cli::Cli(bool Live) : App(kToolSummary, kToolName) {
  auto AddEfivarfs = [&](CLI::App *Command, std::optional<std::string> &Dir, const std::string &Help) {
    // The optional stays empty unless the option is given, which tells "no live variable" from any
    // folder. A value is always expected here, and ExpandEfivarfs supplies it for the bare form.
    CLI::Option *Option =
        Command->add_option("--efivarfs", Dir, std::string(kEfivarfsHelp) + Help)->type_name("[=DIR]");
    EfivarfsOptions.push_back(Option);
    // All the --plain-folder flags write the one PlainFolder member. They cannot clash, since
    // exactly one command is accepted per run.
    PlainFolderOptions.push_back(Command->add_flag("--plain-folder", PlainFolder, kPlainFolderHelp));
    // Returned so that a command can add its own excludes: show bars FILE, while defaults, set and
    // restore bar -o.
    return Option;
  };
  // Files: "How FILE holds", "How A and B hold".
  auto AddFormat = [&](CLI::App *Command, std::string &Format, const std::string &Files = "How FILE holds") {
    // Choices is keyed by command name, then by option. Taking the name from the command keeps the
    // key right if the command is renamed.
    Choices[Command->get_name()]["--format"] = kFormatNames;
    return Command->add_option("--format", Format, Files + kFormatHelp)
        ->check(CLI::IsMember(kFormatNames))
        ->default_val("auto");
  };

  // Exactly one command: none at all is a usage error, and so are two.
  App.require_subcommand(1);
  // SETTINGS_VERSION is joined to the space before it as adjacent literals, so it has to be a
  // string literal macro.
  App.set_version_flag("--version", std::string(kToolName) + " " SETTINGS_VERSION, "Print the version and exit");
  App.footer(std::string(kExitFooter) + " Run 'settings-tool COMMAND --help' for a command's options.");

  ShowCmd = App.add_subcommand(
      "show",
      "Decode a stored record: option id, offset, width, value and default, changes from the defaults "
      "marked, and what the driver does with it at load");
  // The option is kept in a variable because --efivarfs below has to name it in excludes: the
  // record comes from FILE or from the live variable, not from both.
  CLI::Option *ShowFile =
      ShowCmd->add_option("FILE", Show.File, "The stored record ('-': standard input)")->required(!Live);
  AddEfivarfs(ShowCmd, Show.EfivarfsDir, ", instead of FILE")->excludes(ShowFile);
  AddFormat(ShowCmd, ShowFormat);
  CLI::Option *ShowJson = ShowCmd->add_flag("--json", Show.Json, "Print JSON for machines");
  CLI::Option *ShowRedfish = ShowCmd
                                 ->add_flag("--redfish", Show.Redfish,
                                            "Print the record as a Redfish Bios resource, naming its settings object")
                                 ->excludes(ShowJson);
  // The check follows CLI11's convention that an empty string accepts the value and any other text
  // is the error shown. BadResourceUri therefore returns the complaint, or nothing for a good URI.
  ShowCmd
      ->add_option("--redfish-uri", Show.RedfishUri,
                   "The URI the Bios resource is served at (default /redfish/v1/Systems/1/Bios); its settings object "
                   "is URI/Settings")
      ->type_name("URI")
      ->needs(ShowRedfish)
      ->check([](const std::string &Uri) { return BadResourceUri(Uri); });
  ShowCmd
      ->add_flag("--settings-object", Show.SettingsObject,
                 "Print the record as the Bios resource's settings object, which holds the values the driver loads at "
                 "the next boot and takes a client's PATCH")
      ->needs(ShowRedfish);
  ShowCmd->add_flag("--changed", Show.Changed, "List only the options that differ from the defaults");
  ShowCmd->footer(
      "A file of another size than 1663 bytes is no record: the driver ignores such a variable and "
      "loads its defaults; show says so and exits with 1. A file of more than 1667 bytes is refused "
      "unread.\n" +
      std::string(kStreamNote) + "\n" + std::string(kExitFooter));

  DefaultsCmd = App.add_subcommand("defaults", "Write the record that the driver builds when no variable is stored");
  CLI::Option *DefaultsOut =
      DefaultsCmd->add_option("-o,--output", Defaults.Output, "Where to write it ('-': standard output)")
          ->type_name("FILE")
          ->required(!Live);
  AddEfivarfs(DefaultsCmd, Defaults.EfivarfsDir,
              ", written instead of a file: created with attributes 0x7 (non-volatile, boot-service and runtime "
              "access) when absent, its stored attributes kept otherwise")
      ->excludes(DefaultsOut);
  // The pointer is kept in Pin60 because the default also fills Defaults.Pin60: the value reads
  // "none" whether the user typed it or left the option out, and only the option itself can tell
  // the two apart.
  Pin60 = DefaultsCmd
              ->add_option("--pin60", Defaults.Pin60,
                           "Pin 60 of the board controller, whose override sets option 238: none (no controller "
                           "answers; the option stays 0), input-low (0), input-high (1), output-low (0) or "
                           "output-high (unchanged)")
              ->check(CLI::IsMember(kPin60States))
              ->default_val("none");
  // The key is written out and has to match the name given to add_subcommand above.
  Choices["defaults"]["--pin60"] = kPin60States;
  // The older spelling, kept for scripts that use it; RunDefaults checks it,
  // so that nothing of it shows in the help of --pin60.
  DefaultsCmd->add_option("--option-238", Defaults.Option238)->group("");
  // AddFormat is not used here: "auto" judges by the size of an input file, and this command only
  // writes. The two words stand again in the Choices entry below, so both lists change together.
  DefaultsCmd
      ->add_option("--format", DefaultsFormat,
                   "raw (the 1663 bytes) or efivarfs (the attributes 0x7, non-volatile, boot-service and runtime "
                   "access, in front, as efivarfs wants them)")
      ->check(CLI::IsMember({"raw", "efivarfs"}))
      ->default_val("raw");
  Choices["defaults"]["--format"] = {"raw", "efivarfs"};
  DefaultsCmd->footer(kExitFooter);

  SetCmd = App.add_subcommand("set", "Change options of a stored record and write the result to OUT");
  // FILE and the assignments share one list because FILE may be left out with --efivarfs, and the
  // parser cannot tell "rec.bin 7=2" from "7=2 8=1". Nothing is marked as required, so an empty
  // list passes the parser, and sorting the words out is left to the command.
  SetCmd->add_option(
      "FILE ASSIGNMENT", Set.Positionals,
      "FILE, the stored record (1663 bytes, or 1667 from efivarfs; '-': standard input; may be left out with "
      "--efivarfs, which then is the source too), then ID=VALUE..., ID an option id 0-485 (decimal or 0x hex) or "
      "an attribute name of 'catalogue --redfish' (Option0 to Option485, Byte32 for the record's byte 32), VALUE "
      "decimal or 0x hex within the field's width");
  CLI::Option *SetOut = SetCmd
                            ->add_option("-o,--output", Set.Output,
                                         "Where to write the changed record ('-': standard output); may be FILE itself")
                            ->type_name("OUT")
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
      "/dev/stdout, /dev/fd/N and /proc/self/fd/N are the descriptors they name, written where they stand; "
      "a FIFO or character device is written to; a file its mode does not let you write is refused. On "
      "any error nothing is written. The live variable is written in one write "
      "(its immutable flag lifted for it and set again) and read back; a failed write leaves it as it "
      "was, and one changed since it was read (another writer came first) is not written over. With --redfish or "
      "--efivarfs every change is shown, old value and new.\n" +
      std::string(kExitFooter));

  RestoreCmd = App.add_subcommand("restore",
                                  "Put a whole saved record back as the live variable, as 'show --efivarfs' read it "
                                  "or raw, or into a file");
  // Required whatever Live says: here the live variable is where the record goes, not where it
  // comes from.
  RestoreCmd
      ->add_option("FILE", Restore.File, "The saved record (1663 bytes, or 1667 from efivarfs; '-': standard input)")
      ->required();
  // Not required even without Live, since leaving out -o selects the live variable as the target.
  CLI::Option *RestoreOut =
      RestoreCmd
          ->add_option("-o,--output", Restore.Output,
                       "A file to put the record into instead of the live variable ('-': standard output), in the "
                       "format FILE came in; never FILE itself")
          ->type_name("OUT");
  AddEfivarfs(RestoreCmd, Restore.EfivarfsDir,
              "; restore writes the live variable unless -o is given, this one when --efivarfs is not given")
      ->excludes(RestoreOut);
  AddFormat(RestoreCmd, RestoreFormat);
  RestoreCmd->footer(
      "The record is checked as show checks it and put back whole, header and tail included; every option "
      "that changes against the live variable is shown first. It is written in one write, the variable's "
      "stored attributes kept (a new variable gets 0x7), and read back. A variable that already holds it is "
      "not written again. With -o OUT the record goes into OUT as -o of set writes it, with its efivarfs "
      "attributes when FILE had them, and the changes against a record OUT holds are shown.\n" +
      std::string(kExitFooter));

  DiffCmd = App.add_subcommand("diff", "List the options in which two stored records differ");
  DiffCmd->add_option("A", Diff.A, "The first record")->required(!Live);
  DiffCmd->add_option("B", Diff.B, "The second record")->required(!Live);
  // Nothing is excluded, because a file is still needed beside the live variable. Positionals fill
  // in order, so in "diff --efivarfs rec.bin" the file lands in Diff.A although it plays B; code
  // that reads the arguments has to allow for that.
  AddEfivarfs(DiffCmd, Diff.EfivarfsDir, ", as A; the one file given is then B");
  AddFormat(DiffCmd, DiffFormat, "How A and B hold");
  DiffCmd->add_flag("--json", Diff.Json, "Print JSON for machines");
  // Does not end in kExitFooter as most commands do: status 1 means "different" here, so bad input
  // moves to 2.
  DiffCmd->footer(
      "Options and byte 32 count; the header and the tail, which the driver does not keep, are "
      "noted only. A or B may be '-' for standard input, not both.\nExit status as diff(1): 0 the same, 1 "
      "different, 2 trouble (unreadable or wrong-size file, usage error).");

  TableCmd =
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

  ExportCmd = App.add_subcommand(
      "export", "Write the \"$INV\" option table that the driver exports after loading a stored record");
  ExportCmd->add_option("FILE", Export.File, "The stored record")->required();
  ExportCmd->add_option("-o,--output", Export.Output, "Where to write the table ('-': standard output); never FILE")
      ->type_name("TABLE")
      ->required();
  AddFormat(ExportCmd, ExportFormat);
  ExportCmd->footer(
      "The table is written as far as its end marker (2098 bytes), with the header bytes 8-31 and "
      "the type bits 2-7 that the driver leaves alone zero. The board plays no controller, so "
      "option 238 is exported as stored.\n" +
      std::string(kExitFooter));

  TokensCmd = App.add_subcommand(
      "tokens",
      "Show what the driver's family hook writes into configuration tokens 485, 498, 591 and 559 for "
      "a record, bit by bit");
  CLI::Option *TokensFile =
      TokensCmd->add_option("FILE", Tokens.File, "The stored record ('-': standard input)")->required(!Live);
  AddEfivarfs(TokensCmd, Tokens.EfivarfsDir, ", instead of FILE")->excludes(TokensFile);
  TokensCmd
      ->add_option("--pcd", Tokens.Pcd,
                   "TOKEN=VALUE, the token's value before the hook (485, 498, 591 or 559; 0 when not given)")
      ->type_name("TOKEN=VALUE");
  // Each word ends in "=" because it is only the start of a value, to be finished by the user. The
  // option has no check, so the parser passes on any text.
  Choices["tokens"]["--pcd"] = {"485=", "498=", "591=", "559="};
  TokensCmd
      ->add_option("--signature", TokensSignature,
                   "CPUID 0x80000001 EAX of the processor the hook runs on: 0x00830F00 (the default) or 0x00870F00, "
                   "the two the driver supports")
      ->type_name("EAX")
      ->default_val("0x00830F00");
  // Suggestions only: --signature has no IsMember check, so other text gets through the parser as
  // it stands.
  Choices["tokens"]["--signature"] = {"0x00830F00", "0x00870F00"};
  AddFormat(TokensCmd, TokensFormat);
  TokensCmd->add_flag("--json", Tokens.Json, "Print JSON for machines");
  TokensCmd->footer(
      "The record is loaded by the driver as a stored variable and the hook runs on a processor "
      "with the chosen signature.\n" +
      std::string(kExitFooter));

  CatCmd = App.add_subcommand("catalogue", "List every option: id, record offset, width and default");
  CLI::Option *CatJson = CatCmd->add_flag("--json", Cat.Json, "Print JSON for setup front ends");
  CLI::Option *CatRedfish =
      CatCmd->add_flag("--redfish", Cat.Redfish, "Print a Redfish BIOS attribute registry, one attribute per option")
          ->excludes(CatJson);
  // Together with the exclusion on --redfish, these two make the three output forms exclude one
  // another. With none of them given, RunCatalogue prints the plain table.
  CatCmd
      ->add_flag("--c-header", Cat.CHeader,
                 "Print a C99 header of macros: each option's offset, width and default, and a list macro over all")
      ->excludes(CatJson)
      ->excludes(CatRedfish);
  CatCmd->footer(kExitFooter);
}

}  // namespace tool
