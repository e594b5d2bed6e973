// The subcommands. Each returns its exit status and writes its result to
// Out; problems the user can act on are thrown as ToolError.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DriverRun.h"
#include "Record.h"

namespace tool {

using Json = nlohmann::ordered_json;

struct ShowArgs {
  std::string File;
  FileFormat Format = FileFormat::Auto;
  bool Json = false;
  bool Redfish = false;
  bool Changed = false;
};
int RunShow(const ShowArgs &Args, std::ostream &Out);

struct DefaultsArgs {
  std::string Output;
  std::string Pin60 = "none";  // as BoardFromPin60 reads it
  std::string Option238;       // older spelling: "0", "1" or "keep"
  FileFormat Format = FileFormat::Raw;
};
int RunDefaults(const DefaultsArgs &Args);

struct SetArgs {
  std::string File;
  std::vector<std::string> Assignments;
  std::string Output;
  FileFormat Format = FileFormat::Auto;
};
int RunSet(const SetArgs &Args);

struct DiffArgs {
  std::string A, B;
  FileFormat Format = FileFormat::Auto;
  bool Json = false;
};
int RunDiff(const DiffArgs &Args, std::ostream &Out);

struct TableArgs {
  std::string File;
  bool Json = false;
};
int RunTable(const TableArgs &Args, std::ostream &Out);

struct ExportArgs {
  std::string File;
  std::string Output;
  FileFormat Format = FileFormat::Auto;
};
int RunExport(const ExportArgs &Args);

struct TokensArgs {
  std::string File;
  uint32_t Signature = kRunSignature;  // CPUID 0x80000001 EAX of the processor
  std::vector<std::string> Pcd;  // "TOKEN=VALUE"
  FileFormat Format = FileFormat::Auto;
  bool Json = false;
};
int RunTokens(const TokensArgs &Args, std::ostream &Out);

struct CatalogueArgs {
  bool Json = false;
  bool Redfish = false;
};
int RunCatalogue(const CatalogueArgs &Args, std::ostream &Out);

// Shared by the commands.
std::string AttributeName(uint32_t Id);  // "Option238"
extern const char *const kRegistryId;
std::string PadLeft(const std::string &Text, size_t Width);
std::string PadRight(const std::string &Text, size_t Width);

}  // namespace tool
