// SPDX-License-Identifier: BSD-2-Clause-Patent
// defaults and set: the two commands that write a record.
#include <unistd.h>

#include <iostream>
#include <map>

#include "Commands.h"
#include "Printable.h"
#include "Redfish.h"

namespace tool {

namespace {

const char *Article(uint32_t Bits) { return Bits == 8 ? "an" : "a"; }

// An assignment as messages quote it; a long one is shortened, as values
// of a body are.
constexpr size_t kShownAssignment = 100;
// Appended, not put before a temporary: g++ 12 at -O3 takes that for a copy
// that may overlap (-Wrestrict).
std::string QuotedAssignment(const std::string &Text) {
  return std::string("'")
      .append(Printable(Text, kShownAssignment))
      .append("'")
      .append(SizeNote(Text, kShownAssignment));
}

// The field an ID names: an attribute name exactly as the registry spells
// it (Option7, Byte32), or an option id written as every number of the
// tool is (7, 0x7; 07 is refused, as it might be read as octal).
const RecordField *FieldOf(const std::string &Text, const std::string &IdText) {
  if (const RecordField *Field = FindRecordField(IdText)) {
    return Field;
  }
  uint64_t Id = 0;
  const NumberProblem Problem = ReadNumber(IdText, Id);
  if (Problem == NumberProblem::LeadingZero) {
    throw ToolError(kExitBadInput, QuotedAssignment(Text) + ": option id " + NumberProblemText(IdText, Problem));
  }
  const OptionInfo *Option = Problem == NumberProblem::None ? FindOption(Id) : nullptr;
  if (Option == nullptr) {
    throw ToolError(kExitBadInput, QuotedAssignment(Text) + ": unknown option id '" + Printable(IdText, 64) +
                                       "' (an id is 0 to " + std::to_string(kOptionCount - 1) +
                                       ", or an attribute name of catalogue --redfish: Option0 to Option" +
                                       std::to_string(kOptionCount - 1) + ", Byte32)");
  }
  return FindRecordField(AttributeName(Option->Id));
}

std::string FieldText(const RecordField &Field) {
  const uint32_t Bits = 8 * Field.Bytes;
  return (Field.Option != nullptr ? "option " + std::to_string(Field.Option->Id) : std::string("byte 32")) + ", " +
         Article(Bits) + " " + std::to_string(Bits) + "-bit field (0 to " + std::to_string(Field.MaxValue()) + ")";
}

// "ID=VALUE". Text that is no assignment at all is a usage error; a
// well-formed one that names no field or a value that does not fit is bad
// input.
FieldChange ParseAssignment(const std::string &Text) {
  const size_t Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0) {
    throw ToolError(kExitUsage, QuotedAssignment(Text) + ": expected ID=VALUE");
  }
  const std::string ValueText = Text.substr(Equals + 1);
  const RecordField *Field = FieldOf(Text, Text.substr(0, Equals));
  const std::string Quoted = QuotedAssignment(Text);
  uint64_t Value = 0;
  const NumberProblem Problem = ReadNumber(ValueText, Value);
  if (Problem == NumberProblem::TooLarge || (Problem == NumberProblem::None && Value > Field->MaxValue())) {
    throw ToolError(kExitBadInput,
                    Quoted + ": value " + Printable(ValueText, 64) + " is too wide for " + FieldText(*Field));
  }
  if (Problem != NumberProblem::None) {
    throw ToolError(kExitBadInput, Quoted + ": value " + NumberProblemText(Printable(ValueText, 64), Problem) + "; " +
                                       FieldText(*Field));
  }
  return {Field, Value, Quoted};
}

}  // namespace

void ReportLiveWrite(const LiveWrite &Done, std::ostream &Out) {
  const std::string Shown = ShownPath(Done.Path);
  if (Done.Unchanged) {
    Out << Shown << ": already holds this record; nothing written.\n";
    return;
  }
  Out << Shown << ": " << (Done.Created ? "created" : "written") << " with attributes " << Hex32(Done.Attributes)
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
    if (Args.Pin60Given) {
      throw ToolError(kExitUsage, "--option-238 is the older spelling of --pin60: give one");
    }
    const std::map<std::string, Board> Old = {
        {"0", Board::InputLow}, {"1", Board::InputHigh}, {"keep", Board::NoController}};
    const auto Found = Old.find(Args.Option238);
    if (Found == Old.end()) {
      throw ToolError(kExitUsage, "--option-238: expected 0, 1 or keep, not '" + Printable(Args.Option238, 64) + "'");
    }
    B = Found->second;
  }
  if (!B) {
    throw ToolError(kExitUsage,
                    "--pin60: expected " + std::string(kPin60Names) + ", not '" + Printable(Args.Pin60, 64) + "'");
  }
  if (Args.Format == FileFormat::Auto) {
    throw ToolError(kExitUsage, "--format: defaults writes raw or efivarfs");
  }
  if (Args.EfivarfsDir && !Args.Output.empty()) {
    throw ToolError(kExitUsage, "defaults: give either -o FILE or --efivarfs");
  }
  const Bytes Record = DriverDefaults(*B);
  if (Args.EfivarfsDir) {
    ReportLiveWrite(CommitLiveWrite(PrepareLiveWrite(*Args.EfivarfsDir), Record), Out);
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
    throw ToolError(kExitUsage,
                    "set: nothing to set: give ID=VALUE or --redfish BODY (restore puts back a whole record)");
  }
  std::vector<FieldChange> Changes;
  Changes.reserve(Words.size());
  for (const std::string &Text : Words) {
    Changes.push_back(ParseAssignment(Text));
  }
  if (!Args.RedfishBody.empty()) {
    const std::vector<FieldChange> FromBody = ReadRedfishBody(Args.RedfishBody);
    Changes.insert(Changes.end(), FromBody.begin(), FromBody.end());
  }
  std::map<std::string, const FieldChange *> Seen;
  for (const FieldChange &Change : Changes) {
    const auto [It, New] = Seen.emplace(Change.Field->Name, &Change);
    if (!New) {
      const std::string What =
          Change.Field->Option != nullptr ? "option " + std::to_string(Change.Field->Option->Id) : "byte 32";
      throw ToolError(kExitBadInput, What + " is given more than once: " + It->second->Given + " and " + Change.Given);
    }
  }
  // Everything that may refuse the live write is checked before a change
  // is shown.
  std::optional<LiveTarget> Target;
  if (Args.EfivarfsDir) {
    Target = PrepareLiveWrite(*Args.EfivarfsDir);
  }
  StoredFile File = !Source.empty() ? ReadRecordFile(Source, Args.Format) : LiveRecordOf(Target->Path, Target->Old);
  const Bytes Before = File.Data;
  for (const FieldChange &Change : Changes) {
    WriteLe(File.Data, Change.Field->Offset, Change.Field->Bytes, Change.Value);
  }
  if (Target || !Args.RedfishBody.empty()) {
    // Standard output may be OUT itself; then the changes go to the error stream.
    PrintChanges(Before, Changes, NamedDescriptor(Args.Output) == STDOUT_FILENO ? std::cerr : Out);
  }
  if (Target) {
    ReportLiveWrite(CommitLiveWrite(*Target, File.Data), Out);
    return 0;
  }
  // The same kind of file in place: OUT may be FILE itself.
  WriteOutput(Args.Output, FileImage(File.Data, File.Attributes), {File.Id}, SameFile::Allow);
  return 0;
}

}  // namespace tool
