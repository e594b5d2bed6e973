// SPDX-License-Identifier: BSD-2-Clause-Patent
// catalogue: every option for setup front ends, plain or as a Redfish BIOS
// attribute registry.
#include "Commands.h"
#include "Redfish.h"

namespace tool {

const char *const kRegistryId = "ProcessorSettings.1.0.0";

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

int RunCatalogue(const CatalogueArgs &Args, std::ostream &Out) {
  const Bytes Defaults = DriverDefaults();

  if (Args.Redfish) {
    Out << RedfishRegistry().dump(2) << "\n";
    return 0;
  }

  if (Args.Json) {
    Json Options = Json::array();
    for (const OptionInfo &Option : Catalogue()) {
      Json Entry{{"id", Option.Id},
                 {"name", AttributeName(Option.Id)},
                 {"offset", Option.Offset},
                 {"width", Option.Bits()},
                 {"default", OptionValue(Defaults, Option)}};
      if (Option.Id == kBoardOption) {
        Entry["board_override"] = true;
      }
      Options.push_back(Entry);
    }
    Out << Json{{"record_size", kRecordSize}, {"options", Options}}.dump(2) << "\n";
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
