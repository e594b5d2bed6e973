// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Redfish.h"

#include <cctype>
#include <map>

#include "Commands.h"
#include "Driver.h"

namespace tool {

namespace {

using Json = nlohmann::ordered_json;

// Presents the settings record as named attributes: a field list made from the catalogue, a
// registry document made from that list, and text showing how values would change. Each stage is
// built on first use from the one before and then kept, so fields, names and registry agree and
// pointers between them stay valid. Values are read from record bytes through FieldValue, using
// the offset and size held in the field.
std::vector<RecordField> BuildFields() {
  std::vector<RecordField> Fields;
  for (const OptionInfo &Option : Catalogue()) {
    RecordField Field;
    Field.Name = AttributeName(Option.Id);
    Field.Offset = Option.Offset;
    Field.Bytes = Option.Bytes();
    // Points into the catalogue's static vector, so it outlives the field and its copies.
    Field.Option = &Option;
    Fields.push_back(Field);
  }
  // Option stays null here, which is how BuildRegistry tells this byte from a numbered option.
  // Adding it last keeps each option's index equal to its id.
  RecordField Unnumbered;
  Unnumbered.Name = "Byte32";
  Unnumbered.Offset = SETTINGS_HEADER_SIZE;
  Unnumbered.Bytes = 1;
  Fields.push_back(Unnumbered);
  return Fields;
}

// The settings body reader takes its bounds and read-only flags from this document, so a change
// here also changes which values are accepted, not just what is printed.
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
    // Stored as an unsigned 64-bit number, so the limit of an 8-byte field, 18446744073709551615,
    // is kept exactly.
    Attribute["UpperBound"] = Field.MaxValue();
    Attribute["ScalarIncrement"] = 1;
    // The default is read from the driver's default record at the field's own offset, so it needs
    // no separate table.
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
  // The inner braces form a name and value pair, which makes this an object with one member,
  // "Attributes", holding the array.
  Doc["RegistryEntries"] = {{"Attributes", Attributes}};
  return Doc;
}

}  // namespace

const std::vector<RecordField> &RecordFields() {
  static const std::vector<RecordField> Fields = BuildFields();
  return Fields;
}

const RecordField *FindRecordField(const std::string &Name) {
  // The map holds pointers into the static vector behind RecordFields, which is complete before
  // the first one is taken and never grows afterwards.
  static const std::map<std::string, const RecordField *> ByName = [] {
    std::map<std::string, const RecordField *> Map;
    for (const RecordField &Field : RecordFields()) {
      Map[Field.Name] = &Field;
    }
    return Map;
  }();
  const auto It = ByName.find(Name);
  // Names must match exactly, case included; an unknown one gives null, which callers have to
  // test.
  return It == ByName.end() ? nullptr : It->second;
}

std::string SettingsObjectUri(const std::string &BiosUri) { return BiosUri + "/Settings"; }

std::string BadResourceUri(const std::string &Uri) {
  static const std::string kRoot = "/redfish/v1/";
  if (Uri.rfind(kRoot, 0) != 0 || Uri.size() == kRoot.size()) {
    return "a resource's URI is a path under " + kRoot;
  }
  if (Uri.back() == '/') {
    return "a resource's URI has no trailing '/'";
  }
  // The characters of a URI path (RFC 3986): unreserved, sub-delimiters,
  // ':', '@', '/' and percent-encoding. No query, no fragment, no space.
  static const std::string kPathCharacters = "-._~!$&'()*+,;=:@/%";
  for (const char C : Uri) {
    if (!std::isalnum(static_cast<unsigned char>(C)) && kPathCharacters.find(C) == std::string::npos) {
      return "a resource's URI holds only the characters of a URI path";
    }
  }
  return "";
}

Json BiosResource(const Json &Attributes, const std::string &BiosUri, bool SettingsObject) {
  Json Doc;
  Doc["@odata.type"] = "#Bios.v1_0_0.Bios";
  Doc["@odata.id"] = SettingsObject ? SettingsObjectUri(BiosUri) : BiosUri;
  Doc["Id"] = SettingsObject ? "Settings" : "BIOS";
  Doc["Name"] = SettingsObject ? "Processor settings, pending" : "Processor settings";
  Doc["AttributeRegistry"] = kRegistryId;
  Doc["Attributes"] = Attributes;
  if (!SettingsObject) {
    // A client changes the settings by a PATCH of this object; they take
    // effect when the driver loads them, at the next boot.
    Doc["@Redfish.Settings"] = {{"@odata.type", "#Settings.v1_0_0.Settings"},
                                {"SettingsObject", {{"@odata.id", SettingsObjectUri(BiosUri)}}}};
  }
  return Doc;
}

const Json &RedfishRegistry() {
  static const Json Registry = BuildRegistry();
  return Registry;
}

// Both values are padded to the field's width, so a 2-byte change from 1 to 2 reads 0x0001 ->
// 0x0002.
std::string ChangeLine(const RecordField &Field, uint64_t Old, uint64_t New) {
  return PadRight(Field.Name, 12) + " offset " + PadLeft(std::to_string(Field.Offset), 3) + ", " +
         PadLeft(std::to_string(8 * Field.Bytes), 2) + " bits: " + HexValue(Old, Field.Bytes) + " -> " +
         HexValue(New, Field.Bytes) + (Old == New ? "  (unchanged)" : "");
}

void PrintChanges(const Bytes &Before, const std::vector<FieldChange> &Changes, std::ostream &Out) {
  size_t Changed = 0;
  for (const FieldChange &Change : Changes) {
    // Old values come from Before for every line, so two changes to one field are each compared
    // with the original, not with each other. Field must not be null.
    const uint64_t Old = FieldValue(Before, *Change.Field);
    Changed += Old != Change.Value ? 1 : 0;
    Out << ChangeLine(*Change.Field, Old, Change.Value) << "\n";
  }
  // Three changes of which one repeats the old value print "2 values change, 1 stays as it was."
  const size_t Kept = Changes.size() - Changed;
  Out << Changed << (Changed == 1 ? " value changes" : " values change") << ", " << Kept
      << (Kept == 1 ? " stays as it was.\n" : " stay as they were.\n");
}

}  // namespace tool
