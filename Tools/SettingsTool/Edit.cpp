// defaults and set: the two commands that write a record.
#include <iostream>
#include <set>

#include "Commands.h"
#include "Redfish.h"

namespace tool {

namespace {

struct Assignment {
  const OptionInfo *Option;
  uint64_t Value;
};

// "ID=VALUE", ID as a number or as its attribute name ("Option238").
Assignment ParseAssignment(const std::string &Text) {
  const size_t Equals = Text.find('=');
  if (Equals == std::string::npos) {
    throw ToolError(kExitUsage, "'" + Text + "': expected ID=VALUE");
  }
  std::string IdText = Text.substr(0, Equals);
  const std::string ValueText = Text.substr(Equals + 1);
  if (IdText.rfind("Option", 0) == 0) {
    IdText = IdText.substr(6);
  }
  bool TooLarge = false;
  const std::optional<uint64_t> Id = IdText.empty() ? std::nullopt : ParseNumber(IdText, &TooLarge);
  const OptionInfo *Option = Id ? FindOption(*Id) : nullptr;
  if (Option == nullptr) {
    throw ToolError(kExitBadInput,
                    "'" + Text + "': unknown option id '" + Text.substr(0, Equals) + "' (ids are 0 to 485)");
  }
  const std::optional<uint64_t> Value = ParseNumber(ValueText, &TooLarge);
  if (!Value && !TooLarge) {
    throw ToolError(kExitBadInput, "'" + Text + "': value '" + ValueText +
                                       "' is not a number (decimal, or hexadecimal with 0x)");
  }
  if (!Value || *Value > Option->MaxValue()) {
    throw ToolError(kExitBadInput, "'" + Text + "': value " + ValueText + " is too wide for option " +
                                       std::to_string(Option->Id) + ", a " + std::to_string(Option->Bits()) +
                                       "-bit field (0 to " + std::to_string(Option->MaxValue()) + ")");
  }
  return {Option, *Value};
}

}  // namespace

// What a write of the live variable did, for the operator.
static void ReportLiveWrite(const LiveWrite &Done, std::ostream &Out) {
  if (Done.Unchanged) {
    Out << Done.Path << ": already holds this record; nothing written.\n";
    return;
  }
  Out << Done.Path << ": " << (Done.Created ? "created" : "written") << " with attributes "
      << Hex32(Done.Attributes) << ", " << kRecordSize << " bytes, read back and compared";
  if (Done.ImmutableRestored) {
    Out << "; immutable flag set again";
  }
  Out << ".\nThe driver loads it at the next boot.\n";
}

int RunDefaults(const DefaultsArgs &Args, std::ostream &Out) {
  // The board override decides option 238: pin 60 reading low gives 0, an
  // input reading high gives 1, and a board without a controller leaves it.
  Board B = Board::NoController;
  if (Args.Option238 == "0") {
    B = Board::InputLow;
  } else if (Args.Option238 == "1") {
    B = Board::InputHigh;
  } else if (Args.Option238 != "keep") {
    throw ToolError(kExitUsage, "--option-238: expected 0, 1 or keep, not '" + Args.Option238 + "'");
  }
  if (Args.EfivarfsDir.has_value() == !Args.Output.empty()) {
    throw ToolError(kExitUsage, "defaults: give either -o FILE or --efivarfs");
  }
  const Bytes Record = DriverDefaults(B);
  if (Args.EfivarfsDir) {
    ReportLiveWrite(WriteLiveVariable(*Args.EfivarfsDir, Record), Out);
    return 0;
  }
  WriteFileAtomically(Args.Output, FileImage(Record, Args.Format == FileFormat::Efivarfs
                                                         ? std::optional<uint32_t>(kNewVariableAttributes)
                                                         : std::nullopt));
  return 0;
}

int RunSet(const SetArgs &Args, std::ostream &Out) {
  if (Args.EfivarfsDir.has_value() == !Args.Output.empty()) {
    throw ToolError(kExitUsage, "set: give either -o OUT or --efivarfs");
  }
  // FILE comes first; with the live variable as target it may be left out,
  // and then every word is an assignment.
  std::vector<std::string> Words = Args.Positionals;
  std::string Source;
  if (!Args.EfivarfsDir || (!Words.empty() && Words.front().find('=') == std::string::npos)) {
    if (Words.empty()) {
      throw ToolError(kExitUsage, "set: FILE is required");
    }
    Source = Words.front();
    Words.erase(Words.begin());
  }
  if (Words.empty() && Args.RedfishBody.empty()) {
    throw ToolError(kExitUsage, "set: nothing to set: give ID=VALUE or --redfish BODY");
  }
  StoredFile File = Source.empty() ? ReadLiveRecord(*Args.EfivarfsDir) : ReadRecordFile(Source, Args.Format);
  std::vector<FieldChange> Changes;
  for (const std::string &Text : Words) {
    const Assignment Change = ParseAssignment(Text);
    Changes.push_back({FindRecordField(AttributeName(Change.Option->Id)), Change.Value, Text});
  }
  if (!Args.RedfishBody.empty()) {
    const std::vector<FieldChange> FromBody = ReadRedfishBody(Args.RedfishBody);
    Changes.insert(Changes.end(), FromBody.begin(), FromBody.end());
  }
  std::set<std::string> Seen;
  for (const FieldChange &Change : Changes) {
    if (!Seen.insert(Change.Field->Name).second) {
      const std::string What = Change.Field->Option != nullptr ? "option " + std::to_string(Change.Field->Option->Id)
                                                               : Change.Field->Name;
      throw ToolError(kExitBadInput, "'" + Change.Given + "': " + What + " is given more than once");
    }
  }
  const Bytes Before = File.Data;
  for (const FieldChange &Change : Changes) {
    WriteLe(File.Data, Change.Field->Offset, Change.Field->Bytes, Change.Value);
  }
  const bool Tell = Args.EfivarfsDir || !Args.RedfishBody.empty();
  if (Tell) {
    PrintChanges(Before, Changes, Out);
  }
  if (Args.EfivarfsDir) {
    ReportLiveWrite(WriteLiveVariable(*Args.EfivarfsDir, File.Data), Out);
    return 0;
  }
  WriteFileAtomically(Args.Output, FileImage(File.Data, File.Attributes));
  return 0;
}

}  // namespace tool
