// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes a libFuzzer dictionary for each fuzz target whose input carries
// magic values: signatures, GUIDs, port numbers, hook ids and the debug
// tool's mark, each in the byte form in which the target reads it (little
// endian, GUIDs as they lie in memory). The values come from the test side's
// own copies (the platform values, the catalogue, the simulated debug tool),
// so nothing is typed twice and nothing is taken from the driver.
//
//   write-fuzz-dictionaries FOLDER    writes FOLDER/<target>.dict
//
// The Super I/O target has none: its input is the bytes the ports answer,
// with no value that stands for anything.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SettingsCatalogue.h"
#include "Simulator/DebugTool.h"
#include "Simulator/Platform/PlatformValues.h"

namespace {

struct Token {
  std::string Name;
  std::vector<uint8_t> Bytes;
};
using Dictionary = std::vector<Token>;

Token Le(const std::string &Name, uint64_t Value, unsigned Width) {
  Token T{Name, {}};
  for (unsigned Byte = 0; Byte < Width; ++Byte) {
    T.Bytes.push_back(static_cast<uint8_t>(Value >> (8 * Byte)));
  }
  return T;
}

Token Guid(const std::string &Name, const EFI_GUID &G) {
  Token T = Le(Name, G.Data1, 4);
  T.Bytes.push_back(static_cast<uint8_t>(G.Data2));
  T.Bytes.push_back(static_cast<uint8_t>(G.Data2 >> 8));
  T.Bytes.push_back(static_cast<uint8_t>(G.Data3));
  T.Bytes.push_back(static_cast<uint8_t>(G.Data3 >> 8));
  T.Bytes.insert(T.Bytes.end(), G.Data4, G.Data4 + 8);
  return T;
}

// Adds the tokens of From that To does not hold yet.
void Add(Dictionary &To, const Dictionary &From) {
  for (const Token &T : From) {
    bool Held = false;
    for (const Token &Have : To) {
      Held = Held || Have.Name == T.Name;
    }
    if (!Held) {
      To.push_back(T);
    }
  }
}

// A stored record: its layout ids and sizes.
Dictionary RecordTokens() {
  return {Le("stamp_id", oracle::kStampId, 4), Le("defaults_id", oracle::kDefaultsId, 4),
          Le("record_size_16", oracle::kRecordSize, 2), Le("record_size_32", oracle::kRecordSize, 4),
          Le("used_length", oracle::kUsedLength, 4)};
}

// Hook calls: the ids (64-bit), the processor signatures, the table's
// signature and capacity.
Dictionary HookTokens() {
  Dictionary D = {
      Le("hook_family_tokens", platform::kHookIdFamilyTokens, 8),
      Le("hook_option_table", platform::kHookIdOptionTable, 8),
      Le("table_capacity_16", platform::kOptionTableCapacity, 2),
      Le("table_capacity_32", platform::kOptionTableCapacity, 4),
      {"table_signature", std::vector<uint8_t>(platform::kOptionTableSignature, platform::kOptionTableSignature + 4)}};
  unsigned N = 0;
  for (uint32_t Signature : platform::kSupportedSignatures) {
    D.push_back(Le("signature_" + std::to_string(N++), Signature, 4));
  }
  return D;
}

// The debug tool: its port (DR2 and the trapped write), the trap's tag,
// its buffer's handle and signature, and the data area's offset.
Dictionary ToolTokens() {
  return {Le("tool_port_16", sim::DebugTool::kPort, 2),
          Le("tool_port_64", sim::DebugTool::kPort, 8),
          Le("tool_trap_tag", sim::DebugTool::kTrapTag, 4),
          Le("tool_buffer_handle", sim::DebugTool::kBufferHandle, 4),
          Le("tool_buffer_signature", sim::DebugTool::kBufferSignature, 4),
          Le("tool_data_offset", sim::DebugTool::kDataOffset, 2)};
}

// A HOB list: the GUIDs of its blocks and of the list, the block types, the
// heap buffers' signature and header size.
Dictionary HobTokens() {
  return {Guid("heap_buffer_hob_guid", platform::kHeapBufferHobGuid),
          Guid("heap_list_protocol_guid", platform::kHeapListProtocolGuid),
          Guid("hob_list_guid", platform::kHobListGuid),
          Le("hob_guid_extension", platform::kHobTypeGuidExtension, 2),
          Le("hob_end_of_list", platform::kHobTypeEndOfList, 2),
          Le("hob_guid_header_size", platform::kHobGuidHeaderSize, 2),
          Le("heap_signature", platform::kHeapSignature, 4),
          Le("tool_buffer_handle", sim::DebugTool::kBufferHandle, 4)};
}

Token Word(const std::string &Name, const std::string &Text) {
  return {Name, std::vector<uint8_t>(Text.begin(), Text.end())};
}

// A Redfish settings body: the members of a body, the registry's name and
// its attribute names as the tool's documents give them, the bounds of the
// three widths, and numbers and escapes a reader must judge.
Dictionary BodyTokens() {
  return {Word("attributes", "\"Attributes\""),
          Word("attribute_registry", "\"AttributeRegistry\""),
          Word("registry_id", "\"ProcessorSettings.1.0.0\""),
          Word("odata_type", "\"@odata.type\""),
          Word("option_name", "\"Option"),
          Word("byte32_name", "\"Byte32\""),
          Word("max_8", "255"),
          Word("max_16", "65535"),
          Word("max_32", "4294967295"),
          Word("beyond_64", "18446744073709551616"),
          Word("negative_zero", "-0"),
          Word("exponent", "1e400"),
          Word("fraction", "2.5"),
          Word("escaped_nul", "\\u0000"),
          Word("escaped_escape", "\\u001b")};
}

// What the tool reads from files: a record's ids and sizes, the attributes
// of an efivarfs file, an option table's signature, version and end marker.
Dictionary FileTokens() {
  Dictionary D = RecordTokens();
  Add(D,
      {Le("attributes_nv_bs_rt", 0x7, 4),
       {"table_signature", std::vector<uint8_t>(platform::kOptionTableSignature, platform::kOptionTableSignature + 4)},
       Le("table_version", 1, 4),
       Le("table_end", 0xFFFF, 2)});
  return D;
}

bool Write(const std::string &Path, const Dictionary &D) {
  std::ofstream Out(Path);
  Out << "# Generated by write-fuzz-dictionaries from the test side's values (make generate); do not edit.\n";
  for (const Token &T : D) {
    Out << T.Name << "=\"";
    for (uint8_t Byte : T.Bytes) {
      char Hex[5];
      std::snprintf(Hex, sizeof(Hex), "\\x%02X", Byte);
      Out << Hex;
    }
    Out << "\"\n";
  }
  return static_cast<bool>(Out);
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", Argv[0]);
    return 2;
  }
  const std::string Folder = Argv[1];
  Dictionary Both;
  Add(Both, RecordTokens());
  Add(Both, HookTokens());
  Add(Both, ToolTokens());
  Add(Both, HobTokens());
  Dictionary Calls = HookTokens();
  Add(Calls, RecordTokens());
  const struct {
    const char *Target;
    Dictionary Tokens;
  } Targets[] = {{"stored-variable", RecordTokens()}, {"hook-call", Calls},  {"debug-tool", ToolTokens()},
                 {"hob-list", HobTokens()},           {"both-builds", Both}, {"redfish-body", BodyTokens()},
                 {"stored-file", FileTokens()}};
  for (const auto &T : Targets) {
    const std::string Path = Folder + "/" + T.Target + ".dict";
    if (!Write(Path, T.Tokens)) {
      std::fprintf(stderr, "%s: cannot write %s\n", Argv[0], Path.c_str());
      return 1;
    }
  }
  return 0;
}
