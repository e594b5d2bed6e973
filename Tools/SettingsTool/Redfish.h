// SPDX-License-Identifier: BSD-2-Clause-Patent
// The record as Redfish BIOS attributes: the registry that describes them
// and the settings body a fleet tool sends to change them.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Record.h"

namespace tool {

// One attribute: an option, or byte 32, which has no option id but which
// the driver keeps from a stored record like an option.
struct RecordField {
  std::string Name;  // "Option7", "Byte32"
  uint32_t Offset = 0;
  uint32_t Bytes = 1;
  uint64_t MaxValue() const { return Bytes == 8 ? ~0ull : (1ull << (8 * Bytes)) - 1; }
  const OptionInfo *Option = nullptr;  // null for byte 32
};

// Every option in id order, then byte 32.
const std::vector<RecordField> &RecordFields();
const RecordField *FindRecordField(const std::string &Name);
inline uint64_t FieldValue(const Bytes &Record, const RecordField &Field) {
  return ReadLe(Record, Field.Offset, Field.Bytes);
}

// The attribute registry, as catalogue --redfish prints it.
const nlohmann::ordered_json &RedfishRegistry();

// The settings object of the Bios resource at BiosUri (kBiosUri by
// default): it holds the values the driver loads at the next boot and
// takes a client's PATCH.
std::string SettingsObjectUri(const std::string &BiosUri);
// Why Uri cannot be the URI of a served resource, or "": a path under
// /redfish/v1/ of URI path characters, without a trailing slash.
std::string BadResourceUri(const std::string &Uri);
// The Bios resource at BiosUri with these attributes, naming its settings
// object; or, with SettingsObject, that settings object itself.
nlohmann::ordered_json BiosResource(const nlohmann::ordered_json &Attributes, const std::string &BiosUri,
                                    bool SettingsObject);

struct FieldChange {
  const RecordField *Field;
  uint64_t Value;
  std::string Given;  // where it comes from, for messages: "'7=2'", "Option7 in body.json"
};

// A settings body is a few hundred attributes at most: a larger file is
// refused unread.
inline constexpr size_t kRedfishBodyLimit = 4 << 20;
// The body, its Attributes and a value in them make three levels; what
// else a Redfish body carries (settings annotations) nests a few more. A
// body deeper than this is no settings body, and is refused before any of
// it is built.
inline constexpr size_t kRedfishBodyDepth = 8;

// Reads a settings body ({"Attributes": {"Option7": 2, ...}}) and checks
// every attribute against the registry; any bad one refuses the whole body
// in one ToolError that names each (the first 20, and how many more).
std::vector<FieldChange> ReadRedfishBody(const std::string &Path);
// The same for a body already read; Path names it in messages.
std::vector<FieldChange> ParseRedfishBody(const std::string &Text, const std::string &Path);

// "Option7      offset  40, 32 bits: 0x00000001 -> 0x00000002".
std::string ChangeLine(const RecordField &Field, uint64_t Old, uint64_t New);
// One line per change, old and new value, and a count.
void PrintChanges(const Bytes &Before, const std::vector<FieldChange> &Changes, std::ostream &Out);

}  // namespace tool
