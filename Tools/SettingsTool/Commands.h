// SPDX-License-Identifier: BSD-2-Clause-Patent
// The subcommands. Each returns its exit status and writes its result to
// Out; problems the user can act on are thrown as ToolError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DriverRun.h"
#include "LiveVariable.h"
#include "Record.h"

namespace tool {

using Json = nlohmann::ordered_json;

// Where a management controller serves the record by default: the Bios
// resource of its first system.
extern const char *const kBiosUri;

struct ShowArgs {
  std::string File;
  FileFormat Format = FileFormat::Auto;
  bool Json = false;
  bool Redfish = false;
  std::string RedfishUri = kBiosUri;  // the Bios resource's own URI
  bool SettingsObject = false;        // print its settings object instead
  bool Changed = false;
  std::optional<std::string> EfivarfsDir;  // the live variable instead of File
};
int RunShow(const ShowArgs &Args, std::ostream &Out);
// show of a stored file already read; Args says how.
int ShowStored(const StoredFile &File, const ShowArgs &Args, std::ostream &Out);

struct DefaultsArgs {
  std::string Output;
  std::string Pin60 = "none";  // as BoardFromPin60 reads it
  bool Pin60Given = false;
  std::string Option238;                   // older spelling: "0", "1" or "keep"
  FileFormat Format = FileFormat::Raw;     // of Output
  std::optional<std::string> EfivarfsDir;  // write the live variable instead of Output
};
int RunDefaults(const DefaultsArgs &Args, std::ostream &Out);

struct SetArgs {
  // [FILE] ID=VALUE...: FILE may be left out when the live variable is
  // both source and target.
  std::vector<std::string> Positionals;
  std::string Output;
  FileFormat Format = FileFormat::Auto;
  std::string RedfishBody;                 // a settings body to apply as well
  std::optional<std::string> EfivarfsDir;  // write the live variable instead of Output
};
int RunSet(const SetArgs &Args, std::ostream &Out);

// A whole saved record put back as the live variable, or into a file.
struct RestoreArgs {
  std::string File;
  FileFormat Format = FileFormat::Auto;
  std::optional<std::string> EfivarfsDir;  // the efivarfs mount when neither this nor Output is given
  std::string Output;                      // a file instead of the live variable
};
int RunRestore(const RestoreArgs &Args, std::ostream &Out);

struct DiffArgs {
  std::string A, B;
  FileFormat Format = FileFormat::Auto;
  bool Json = false;
  std::optional<std::string> EfivarfsDir;  // the live variable is A, the one file given B
};
int RunDiff(const DiffArgs &Args, std::ostream &Out);

struct TableArgs {
  std::string File;
  bool Json = false;
};
int RunTable(const TableArgs &Args, std::ostream &Out);
// table of bytes already read from Path.
int ShowTable(const std::string &Path, const Bytes &Data, bool Json, std::ostream &Out);

struct ExportArgs {
  std::string File;
  std::string Output;
  FileFormat Format = FileFormat::Auto;
};
int RunExport(const ExportArgs &Args);

struct TokensArgs {
  std::string File;
  uint32_t Signature = kRunSignature;  // CPUID 0x80000001 EAX of the processor
  std::vector<std::string> Pcd;        // "TOKEN=VALUE"
  FileFormat Format = FileFormat::Auto;
  bool Json = false;
  std::optional<std::string> EfivarfsDir;  // the live variable instead of File
};
int RunTokens(const TokensArgs &Args, std::ostream &Out);

struct CatalogueArgs {
  bool Json = false;
  bool Redfish = false;
  bool CHeader = false;
};
int RunCatalogue(const CatalogueArgs &Args, std::ostream &Out);

// Shared by the commands.
std::string AttributeName(uint32_t Id);  // "Option238"
extern const char *const kRegistryId;
extern const char *const kBoardOverrideNote;
// FILE, or the live variable when an efivarfs folder is given.
StoredFile ReadStoredInput(const std::string &File, FileFormat Format, const std::optional<std::string> &EfivarfsDir);
StoredFile ReadRecordInput(const std::string &File, FileFormat Format, const std::optional<std::string> &EfivarfsDir);
// Whether the driver's load takes File's data as a stored record.
bool DriverKeepsStored(const StoredFile &File);
// What a write of the live variable did, for the operator.
void ReportLiveWrite(const LiveWrite &Done, std::ostream &Out);
std::string PadLeft(const std::string &Text, size_t Width);
std::string PadRight(const std::string &Text, size_t Width);

}  // namespace tool
