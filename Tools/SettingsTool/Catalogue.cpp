// SPDX-License-Identifier: BSD-2-Clause-Patent
// catalogue: every option for setup front ends, plain, as JSON, as a C
// header of macros or as a Redfish BIOS attribute registry. The JSON and the
// header are the hand-over folder's Dist/SettingsOptions.json and
// Include/SettingsOptions.h (make generate writes them), so both keep the
// layout of one option per line.
#include <cstdio>

#include "Commands.h"
#include "Driver.h"
#include "Redfish.h"

namespace tool {

const char *const kRegistryId = "ProcessorSettings.1.0.0";
const char *const kBiosUri = "/redfish/v1/Systems/1/Bios";

std::string AttributeName(uint32_t Id) { return "Option" + std::to_string(Id); }

std::string PadLeft(const std::string &Text, size_t Width) {
  return Text.size() >= Width ? Text : std::string(Width - Text.size(), ' ') + Text;
}

std::string PadRight(const std::string &Text, size_t Width) {
  return Text.size() >= Width ? Text + " " : Text + std::string(Width - Text.size(), ' ');
}

// Option 238 is not among the defaults: the driver's record holds 0 there
// unless the board override sets it.
const char *const kBoardOverrideNote = "set at load from pin 60 of the board controller when the pin drives it";

namespace {

void PrintJson(const Bytes &Defaults, std::ostream &Out) {
  Out << "{\n  \"record_size\": " << kRecordSize << ",\n  \"options_offset\": " << SETTINGS_OPTIONS_OFFSET
      << ",\n  \"used_length\": " << SETTINGS_USED_LENGTH << ",\n  \"options\": [\n";
  for (const OptionInfo &Option : Catalogue()) {
    const Json Name = AttributeName(Option.Id);
    Out << "    {\"id\": " << Option.Id << ", \"name\": " << Name.dump() << ", \"offset\": " << Option.Offset
        << ", \"width\": " << Option.Bits() << ", \"default\": " << OptionValue(Defaults, Option)
        << (Option.Id == kBoardOption ? ", \"board_override\": true" : "") << "}"
        << (Option.Id + 1 < kOptionCount ? "," : "") << "\n";
  }
  Out << "  ]\n}\n";
}

// "0x0FF5u": the default as a C constant of the field's width.
std::string CDefault(const Bytes &Defaults, const OptionInfo &Option) {
  return HexValue(OptionValue(Defaults, Option), Option.Bytes()) + "u";
}

void PrintCHeader(const Bytes &Defaults, std::ostream &Out) {
  // The header ships in the hand-over folder, so it carries the licence
  // line every source file has.
  Out << "// SPDX-License-Identifier: BSD-2-Clause-Patent\n"
         "/*\n"
         " * Generated from the driver's option catalogue; do not edit.\n"
         " *\n"
         " * Where each option of the settings record lives: SETTINGS_OPTION_<id>_OFFSET\n"
         " * is the byte offset in SETTINGS_RECORD (Options[] begins at\n"
         " * SETTINGS_OPTIONS_OFFSET), _WIDTH its width in bytes (little-endian), and\n"
         " * _DEFAULT the value of a record built from the defaults. Option "
      << kBoardOption
      << " is set at\n"
         " * load by the board override; its default here is the 0 of a record the\n"
         " * override leaves alone. SETTINGS_OPTION_LIST (X) calls\n"
         " * X (Id, Offset, Width, Default) once per option in id order. Plain C99.\n"
         " */\n"
         "#ifndef SETTINGS_OPTIONS_H_\n"
         "#define SETTINGS_OPTIONS_H_\n\n"
         "#define SETTINGS_OPTION_BOARD_OVERRIDE "
      << kBoardOption << "\n\n";
  for (const OptionInfo &Option : Catalogue()) {
    const std::string Name = "#define SETTINGS_OPTION_" + std::to_string(Option.Id);
    Out << Name << "_OFFSET " << Option.Offset << "\n"
        << Name << "_WIDTH " << Option.Bytes() << "\n"
        << Name << "_DEFAULT " << CDefault(Defaults, Option) << "\n";
  }
  Out << "\n#define SETTINGS_OPTION_LIST(X) \\\n";
  for (const OptionInfo &Option : Catalogue()) {
    Out << "  X (" << Option.Id << ", " << Option.Offset << ", " << Option.Bytes() << ", " << CDefault(Defaults, Option)
        << ")" << (Option.Id + 1 < kOptionCount ? " \\" : "") << "\n";
  }
  Out << "\n#endif\n";
}

}  // namespace

int RunCatalogue(const CatalogueArgs &Args, std::ostream &Out) {
  // The board override owns option 238: a record built from the defaults
  // holds 0 there until the pin says otherwise.
  const Bytes Defaults = DriverDefaults();

  if (Args.Redfish) {
    Out << RedfishRegistry().dump(2) << "\n";
    return 0;
  }
  if (Args.Json) {
    PrintJson(Defaults, Out);
    return 0;
  }
  if (Args.CHeader) {
    PrintCHeader(Defaults, Out);
    return 0;
  }

  Out << PadLeft("Id", 4) << PadLeft("Offset", 8) << PadLeft("Width", 7) << "  Default\n";
  for (const OptionInfo &Option : Catalogue()) {
    Out << PadLeft(std::to_string(Option.Id), 4) << PadLeft(std::to_string(Option.Offset), 8)
        << PadLeft(std::to_string(Option.Bits()), 7) << "  " << HexValue(OptionValue(Defaults, Option), Option.Bytes())
        << (Option.Id == kBoardOption ? std::string("  (") + kBoardOverrideNote + ")" : "") << "\n";
  }
  return 0;
}

}  // namespace tool
