// SPDX-License-Identifier: BSD-2-Clause-Patent
// defaults and set: the two commands that write a record.
#include <iostream>
#include <map>
#include <set>

#include "Commands.h"
#include "Redfish.h"

namespace tool {

namespace {

struct Assignment {
  const OptionInfo *Option;
  uint64_t Value;
};

const char *Article(uint32_t Bits) { return Bits == 8 ? "an" : "a"; }

// "ID=VALUE", ID as a number or as its attribute name ("Option238"). Text
// that is no assignment at all is a usage error; a well-formed one that
// names no option or a value that does not fit is bad input.
Assignment ParseAssignment(const std::string &Text) {
  const size_t Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0) {
    throw ToolError(kExitUsage, "'" + Text + "': expected ID=VALUE");
  }
  std::string IdText = Text.substr(0, Equals);
  const std::string ValueText = Text.substr(Equals + 1);
  if (IdText.rfind("Option", 0) == 0) {
    IdText = IdText.substr(6);
  }
  const std::optional<uint64_t> Id = IdText.empty() ? std::nullopt : ParseNumber(IdText);
  const OptionInfo *Option = Id ? FindOption(*Id) : nullptr;
  if (Option == nullptr) {
    throw ToolError(kExitBadInput,
                    "'" + Text + "': unknown option id '" + Text.substr(0, Equals) + "' (ids are 0 to " +
                        std::to_string(kOptionCount - 1) + ")");
  }
  const std::string Field = "option " + std::to_string(Option->Id) + ", " + Article(Option->Bits()) + " " +
                            std::to_string(Option->Bits()) + "-bit field (0 to " + std::to_string(Option->MaxValue()) +
                            ")";
  uint64_t Value = 0;
  const NumberProblem Problem = ReadNumber(ValueText, Value);
  if (Problem == NumberProblem::TooLarge || (Problem == NumberProblem::None && Value > Option->MaxValue())) {
    throw ToolError(kExitBadInput, "'" + Text + "': value " + ValueText + " is too wide for " + Field);
  }
  if (Problem != NumberProblem::None) {
    throw ToolError(kExitBadInput, "'" + Text + "': value " + NumberProblemText(ValueText, Problem) + "; " + Field);
  }
  return {Option, Value};
}

}  // namespace

// What a write of the live variable did, for the operator.
static void ReportLiveWrite(const LiveWrite &Done, std::ostream &Out) {
  if (Done.Unchanged) {
    Out << Done.Path << ": already holds this record; nothing written.\n";
    return;
  }
  Out << Done.Path << ": " << (Done.Created ? "created" : "written") << " with attributes " << Hex32(Done.Attributes)
      << ", " << kRecordSize << " bytes, read back and compared";
  if (Done.ImmutableRestored) {
    Out << "; immutable flag set again";
  }
  Out << ".\nThe driver loads it at the next boot.\n";
}

int RunDefaults(const DefaultsArgs &Args, std::ostream &Out) {
  // The board override decides option 238 from pin 60. --option-238 is the
  // older spelling: 0 as pin 60 input low, 1 as input high, keep as none.
  std::optional<Board> B = BoardFromPin60(Args.Pin60);
  if (!Args.Option238.empty()) {
    const std::map<std::string, Board> Old = {
        {"0", Board::InputLow}, {"1", Board::InputHigh}, {"keep", Board::NoController}};
    const auto Found = Old.find(Args.Option238);
    if (Found == Old.end()) {
      throw ToolError(kExitUsage, "--option-238: expected 0, 1 or keep, not '" + Args.Option238 + "'");
    }
    B = Found->second;
  }
  if (!B) {
    throw ToolError(kExitUsage, "--pin60: expected " + std::string(kPin60Names) + ", not '" + Args.Pin60 + "'");
  }
  if (Args.Format == FileFormat::Auto) {
    throw ToolError(kExitUsage, "--format: defaults writes raw or efivarfs");
  }
  if (Args.EfivarfsDir && !Args.Output.empty()) {
    throw ToolError(kExitUsage, "defaults: give either -o FILE or --efivarfs");
  }
  const Bytes Record = DriverDefaults(*B);
  if (Args.EfivarfsDir) {
    ReportLiveWrite(WriteLiveVariable(*Args.EfivarfsDir, Record), Out);
    return 0;
  }
  WriteOutput(Args.Output,
              FileImage(Record, Args.Format == FileFormat::Efivarfs ? std::optional<uint32_t>(kNewVariableAttributes)
                                                                    : std::nullopt),
              {});
  return 0;
}

int RunSet(const SetArgs &Args, std::ostream &Out) {
  if (Args.EfivarfsDir && !Args.Output.empty()) {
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
  if (Source == kStdStream && Args.RedfishBody == kStdStream) {
    throw ToolError(kExitUsage, "set: FILE and the settings body cannot both be standard input");
  }
  if (Words.empty() && Args.RedfishBody.empty()) {
    throw ToolError(kExitUsage, "set: nothing to set: give ID=VALUE or --redfish BODY");
  }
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
      const std::string What =
          Change.Field->Option != nullptr ? "option " + std::to_string(Change.Field->Option->Id) : Change.Field->Name;
      throw ToolError(kExitBadInput, "'" + Change.Given + "': " + What + " is given more than once");
    }
  }
  StoredFile File = Source.empty() ? ReadLiveRecord(*Args.EfivarfsDir) : ReadRecordFile(Source, Args.Format);
  const Bytes Before = File.Data;
  for (const FieldChange &Change : Changes) {
    WriteLe(File.Data, Change.Field->Offset, Change.Field->Bytes, Change.Value);
  }
  if (Args.EfivarfsDir || !Args.RedfishBody.empty()) {
    // Standard output may be OUT itself; then the changes go to the error stream.
    PrintChanges(Before, Changes, Args.Output == kStdStream ? std::cerr : Out);
  }
  if (Args.EfivarfsDir) {
    ReportLiveWrite(WriteLiveVariable(*Args.EfivarfsDir, File.Data), Out);
    return 0;
  }
  // The same kind of file in place: OUT may be FILE itself.
  WriteOutput(Args.Output, FileImage(File.Data, File.Attributes), {File.Id}, SameFile::Allow);
  return 0;
}

}  // namespace tool
