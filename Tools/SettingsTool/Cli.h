// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-tool's command line: every command, option and text of --help,
// defined once. The tool parses with it; the manual page and the bash
// completion are written from it, so that none of the three can drift.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"

namespace tool {

struct Cli {
  // Live: the live variable is named (--efivarfs), so that FILE and -o
  // are not required.
  explicit Cli(bool Live);
  Cli(const Cli &) = delete;
  Cli &operator=(const Cli &) = delete;

  CLI::App App;
  ShowArgs Show;
  DefaultsArgs Defaults;
  SetArgs Set;
  RestoreArgs Restore;
  DiffArgs Diff;
  TableArgs Table;
  ExportArgs Export;
  TokensArgs Tokens;
  CatalogueArgs Cat;
  // As given, before they are read into the arguments above.
  std::string ShowFormat, DefaultsFormat, SetFormat, RestoreFormat, DiffFormat, ExportFormat, TokensFormat;
  std::string TokensSignature;
  bool PlainFolder = false;

  CLI::App *ShowCmd, *DefaultsCmd, *SetCmd, *RestoreCmd, *DiffCmd, *TableCmd, *ExportCmd, *TokensCmd, *CatCmd;
  CLI::Option *Pin60 = nullptr;
  // The options of each command that take plain folders (--efivarfs).
  std::vector<CLI::Option *> EfivarfsOptions, PlainFolderOptions;

  // The words an option's value may be, per command and option name
  // ("set", "--format"), for the completion; and what a value of another
  // option is ("FILE", "DIR", "ASSIGNMENT").
  std::map<std::string, std::map<std::string, std::vector<std::string>>> Choices;
};

// "settings-tool" and what it is, for --help, --version and the manual.
extern const char *const kToolName;
extern const char *const kToolSummary;

// The --efivarfs forms made into --efivarfs=DIR: CLI11 takes an optional
// value only that way, and a following FILE must never be taken for it.
// The arguments come out last first, as CLI11 wants them; a ToolError (a
// usage error) for "--efivarfs=" with no folder.
std::vector<std::string> ExpandEfivarfs(int argc, char **argv);

}  // namespace tool
