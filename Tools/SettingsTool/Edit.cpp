// defaults and set: the two commands that write a record.
#include <iostream>
#include <map>
#include <set>

#include "Commands.h"

namespace tool {

namespace {

// What a fresh variable in efivarfs carries: non-volatile, boot-service and
// runtime access.
constexpr uint32_t kDefaultAttributes = 0x7;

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
                    "'" + Text + "': unknown option id '" + Text.substr(0, Equals) + "' (ids are 0 to 485)");
  }
  const std::string Field = "option " + std::to_string(Option->Id) + ", " + Article(Option->Bits()) + " " +
                            std::to_string(Option->Bits()) + "-bit field (0 to " +
                            std::to_string(Option->MaxValue()) + ")";
  uint64_t Value = 0;
  const NumberProblem Problem = ReadNumber(ValueText, Value);
  if (Problem == NumberProblem::TooLarge || (Problem == NumberProblem::None && Value > Option->MaxValue())) {
    throw ToolError(kExitBadInput, "'" + Text + "': value " + ValueText + " is too wide for " + Field);
  }
  if (Problem != NumberProblem::None) {
    throw ToolError(kExitBadInput, "'" + Text + "': value " + NumberProblemText(ValueText, Problem) + "; " +
                                       Field);
  }
  return {Option, Value};
}

}  // namespace

int RunDefaults(const DefaultsArgs &Args) {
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
  const Bytes Record = DriverDefaults(*B);
  WriteOutput(Args.Output,
              FileImage(Record, Args.Format == FileFormat::Efivarfs ? std::optional<uint32_t>(kDefaultAttributes)
                                                                    : std::nullopt),
              {});
  return 0;
}

int RunSet(const SetArgs &Args) {
  std::vector<Assignment> Changes;
  std::set<uint32_t> Seen;
  for (const std::string &Text : Args.Assignments) {
    Assignment Change = ParseAssignment(Text);
    if (!Seen.insert(Change.Option->Id).second) {
      throw ToolError(kExitBadInput, "'" + Text + "': option " + std::to_string(Change.Option->Id) +
                                         " is given more than once");
    }
    Changes.push_back(Change);
  }
  StoredFile File = ReadRecordFile(Args.File, Args.Format);
  for (const Assignment &Change : Changes) {
    WriteLe(File.Data, Change.Option->Offset, Change.Option->Bytes(), Change.Value);
  }
  // The same kind of file in place: OUT may be FILE itself.
  WriteOutput(Args.Output, FileImage(File.Data, File.Attributes), {File.Id}, SameFile::Allow);
  return 0;
}

}  // namespace tool
