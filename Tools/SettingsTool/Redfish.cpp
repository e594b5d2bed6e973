// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Redfish.h"

#include <map>
#include <set>

#include "Commands.h"
#include "Driver.h"
#include "FileIo.h"

namespace tool {

namespace {

using Json = nlohmann::ordered_json;

// A settings body is a few hundred attributes at most.
constexpr size_t kBodyLimit = 4 << 20;

std::vector<RecordField> BuildFields() {
  std::vector<RecordField> Fields;
  for (const OptionInfo &Option : Catalogue()) {
    RecordField Field;
    Field.Name = AttributeName(Option.Id);
    Field.Offset = Option.Offset;
    Field.Bytes = Option.Bytes();
    Field.Option = &Option;
    Fields.push_back(Field);
  }
  RecordField Unnumbered;
  Unnumbered.Name = "Byte32";
  Unnumbered.Offset = SETTINGS_HEADER_SIZE;
  Unnumbered.Bytes = 1;
  Fields.push_back(Unnumbered);
  return Fields;
}

Json BuildRegistry() {
  const Bytes Defaults = DriverDefaults();
  Json Attributes = Json::array();
  for (const RecordField &Field : RecordFields()) {
    Json Attribute;
    Attribute["AttributeName"] = Field.Name;
    if (Field.Option != nullptr) {
      Attribute["DisplayName"] = "Option " + std::to_string(Field.Option->Id);
      std::string Help =
          std::to_string(8 * Field.Bytes) + "-bit field at settings record offset " + std::to_string(Field.Offset);
      if (Field.Option->Id == kBoardOption) {
        Help += "; " + std::string(kBoardOverrideNote);
      }
      Attribute["HelpText"] = Help;
    } else {
      Attribute["DisplayName"] = "Record byte 32";
      Attribute["HelpText"] =
          "8-bit byte at settings record offset 32, between the header and option 0; it has no option id and "
          "is not in the option table, but the driver keeps it from a stored record like an option";
    }
    Attribute["Type"] = "Integer";
    Attribute["LowerBound"] = 0;
    Attribute["UpperBound"] = Field.MaxValue();
    Attribute["ScalarIncrement"] = 1;
    Attribute["DefaultValue"] = FieldValue(Defaults, Field);
    Attribute["ReadOnly"] = false;
    Attribute["ResetRequired"] = true;
    Attributes.push_back(Attribute);
  }
  Json Doc;
  Doc["@odata.type"] = "#AttributeRegistry.v1_3_0.AttributeRegistry";
  Doc["Id"] = kRegistryId;
  Doc["Name"] = "Processor settings attribute registry";
  Doc["Description"] =
      "The options of the processor settings record, one attribute per option id, and the record's byte 32";
  Doc["Language"] = "en";
  Doc["OwningEntity"] = "Platform";
  Doc["RegistryVersion"] = "1.0.0";
  Doc["RegistryEntries"] = {{"Attributes", Attributes}};
  return Doc;
}

std::string ReadBody(const std::string &Path) {
  const InputFile In = ReadBounded(Path, kBodyLimit, "no settings body");
  return std::string(In.Data.begin(), In.Data.end());
}

std::string TypeOf(const Json &Value) {
  if (Value.is_boolean()) {
    return "a boolean";
  }
  if (Value.is_string()) {
    return "a string";
  }
  if (Value.is_number_float()) {
    return "not an integer";
  }
  if (Value.is_null()) {
    return "null";
  }
  if (Value.is_array()) {
    return "an array";
  }
  return "an object";
}

}  // namespace

const std::vector<RecordField> &RecordFields() {
  static const std::vector<RecordField> Fields = BuildFields();
  return Fields;
}

const RecordField *FindRecordField(const std::string &Name) {
  static const std::map<std::string, const RecordField *> ByName = [] {
    std::map<std::string, const RecordField *> Map;
    for (const RecordField &Field : RecordFields()) {
      Map[Field.Name] = &Field;
    }
    return Map;
  }();
  const auto It = ByName.find(Name);
  return It == ByName.end() ? nullptr : It->second;
}

const Json &RedfishRegistry() {
  static const Json Registry = BuildRegistry();
  return Registry;
}

std::vector<FieldChange> ReadRedfishBody(const std::string &Path) {
  const std::string Text = ReadBody(Path);
  // JSON leaves a repeated name to the reader; a body that names an
  // attribute twice says two things, so it is refused.
  std::vector<std::set<std::string>> Open;
  std::vector<std::string> Repeated;
  const Json::parser_callback_t Watch = [&](int, nlohmann::detail::parse_event_t Event, Json &Parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (Event == E::object_start) {
      Open.emplace_back();
    } else if (Event == E::object_end && !Open.empty()) {
      Open.pop_back();
    } else if (Event == E::key && !Open.empty() && !Open.back().insert(Parsed.get<std::string>()).second) {
      Repeated.push_back(Parsed.get<std::string>());
    }
    return true;
  };
  Json Body;
  try {
    Body = Json::parse(Text, Watch);
  } catch (const Json::parse_error &Error) {
    throw ToolError(kExitBadInput, Path + ": not JSON: " + Error.what() + "; nothing written");
  }
  if (!Body.is_object() || !Body.contains("Attributes") || !Body["Attributes"].is_object()) {
    throw ToolError(kExitBadInput,
                    Path + ": not a settings body: expected an object with \"Attributes\": {...}; nothing written");
  }
  std::vector<std::string> Bad;
  for (const std::string &Name : Repeated) {
    Bad.push_back(Name + ": named more than once");
  }
  if (Body.contains("AttributeRegistry") && Body["AttributeRegistry"] != kRegistryId) {
    Bad.push_back("AttributeRegistry: " + Body["AttributeRegistry"].dump() + " is not " + kRegistryId);
  }

  std::map<std::string, const Json *> Registered;
  for (const Json &Entry : RedfishRegistry()["RegistryEntries"]["Attributes"]) {
    Registered[Entry["AttributeName"].get<std::string>()] = &Entry;
  }
  std::vector<FieldChange> Changes;
  for (const auto &[Name, Value] : Body["Attributes"].items()) {
    const auto It = Registered.find(Name);
    const RecordField *Field = FindRecordField(Name);
    if (It == Registered.end() || Field == nullptr) {
      Bad.push_back(Name + ": no such attribute in registry " + kRegistryId);
      continue;
    }
    const Json &Entry = *It->second;
    if (Entry["ReadOnly"].get<bool>()) {
      Bad.push_back(Name + ": read-only");
      continue;
    }
    // Every attribute of this registry is an Integer with bounds.
    if (!Value.is_number_integer()) {
      Bad.push_back(Name + ": " + Value.dump() + " is " + TypeOf(Value) + "; the registry types it Integer");
      continue;
    }
    const uint64_t Lower = Entry["LowerBound"].get<uint64_t>();
    const uint64_t Upper = Entry["UpperBound"].get<uint64_t>();
    if (Value.is_number_unsigned() && Value.get<uint64_t>() >= Lower && Value.get<uint64_t>() <= Upper) {
      Changes.push_back({Field, Value.get<uint64_t>(), Value.dump()});
    } else {
      Bad.push_back(Name + ": " + Value.dump() + " is out of range (" + std::to_string(Lower) + " to " +
                    std::to_string(Upper) + ")");
    }
  }
  if (!Bad.empty()) {
    std::string Message = Path + ": the settings body is refused, nothing written (" + std::to_string(Bad.size()) +
                          (Bad.size() == 1 ? " bad attribute):" : " bad attributes):");
    for (const std::string &Line : Bad) {
      Message += "\n  " + Line;
    }
    throw ToolError(kExitBadInput, Message);
  }
  return Changes;
}

void PrintChanges(const Bytes &Before, const std::vector<FieldChange> &Changes, std::ostream &Out) {
  size_t Changed = 0;
  for (const FieldChange &Change : Changes) {
    const RecordField &Field = *Change.Field;
    const uint64_t Old = FieldValue(Before, Field);
    Changed += Old != Change.Value ? 1 : 0;
    Out << PadRight(Field.Name, 12) << " offset " << PadLeft(std::to_string(Field.Offset), 3) << ", "
        << PadLeft(std::to_string(8 * Field.Bytes), 2) << " bits: " << HexValue(Old, Field.Bytes) << " -> "
        << HexValue(Change.Value, Field.Bytes) << (Old == Change.Value ? "  (unchanged)" : "") << "\n";
  }
  Out << Changed << (Changed == 1 ? " value changes" : " values change") << ", " << Changes.size() - Changed
      << " stay as they were.\n";
}

}  // namespace tool
