// defaults and set: the two commands that write a record.
#include <iostream>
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

int RunDefaults(const DefaultsArgs &Args) {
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
  const Bytes Record = DriverDefaults(B);
  WriteOutput(Args.Output,
              FileImage(Record, Args.Efivarfs ? std::optional<uint32_t>(kDefaultAttributes) : std::nullopt), {});
  return 0;
}

int RunSet(const SetArgs &Args) {
  StoredFile File = ReadRecordFile(Args.File, Args.Format);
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
  for (const Assignment &Change : Changes) {
    WriteLe(File.Data, Change.Option->Offset, Change.Option->Bytes(), Change.Value);
  }
  // The same kind of file in place: OUT may be FILE itself.
  WriteOutput(Args.Output, FileImage(File.Data, File.Attributes), {File.Id}, SameFile::Allow);
  return 0;
}

}  // namespace tool
