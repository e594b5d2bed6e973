// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the option layout for the hand-over folder from the driver's own
// catalogue and default image: "header" gives Include/SettingsOptions.h,
// "json" gives Dist/SettingsOptions.json. Built by the host build; the test
// Dist.OptionLayout checks that both files are what it writes now.
#include <cstdio>
#include <cstring>

#include "OptionCatalogue.h"
#include "SettingsRecordOps.h"

namespace {

unsigned long long DefaultOf(UINT32 Id) {
  // The board override owns option 238: a record built from the defaults
  // holds 0 there until the pin says otherwise.
  if (Id == BOARD_OVERRIDE_OPTION) {
    return 0;
  }
  unsigned long long Value = 0;
  for (UINT32 Byte = OptionWidthBytes(Id); Byte-- > 0;) {
    Value = (Value << 8) | mSettingsDefaultImage[OptionOffset(Id) + Byte - SETTINGS_HEADER_SIZE];
  }
  return Value;
}

void Header() {
  // The header ships in the hand-over folder, so it carries the licence
  // line every source file has.
  std::printf(
      "// SPDX-License-Identifier: BSD-2-Clause-Patent\n"
      "/*\n"
      " * Generated from the driver's option catalogue; do not edit.\n"
      " *\n"
      " * Where each option of the settings record lives: SETTINGS_OPTION_<id>_OFFSET\n"
      " * is the byte offset in SETTINGS_RECORD (Options[] begins at\n"
      " * SETTINGS_OPTIONS_OFFSET), _WIDTH its width in bytes (little-endian), and\n"
      " * _DEFAULT the value of a record built from the defaults. Option %u is set at\n"
      " * load by the board override; its default here is the 0 of a record the\n"
      " * override leaves alone. SETTINGS_OPTION_LIST (X) calls\n"
      " * X (Id, Offset, Width, Default) once per option in id order. Plain C99.\n"
      " */\n"
      "#ifndef SETTINGS_OPTIONS_H_\n"
      "#define SETTINGS_OPTIONS_H_\n\n"
      "#define SETTINGS_OPTION_BOARD_OVERRIDE %u\n\n",
      static_cast<unsigned>(BOARD_OVERRIDE_OPTION), static_cast<unsigned>(BOARD_OVERRIDE_OPTION));
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    const unsigned Width = OptionWidthBytes(Id);
    std::printf(
        "#define SETTINGS_OPTION_%u_OFFSET %u\n#define SETTINGS_OPTION_%u_WIDTH %u\n"
        "#define SETTINGS_OPTION_%u_DEFAULT 0x%0*llXu\n",
        Id, OptionOffset(Id), Id, Width, Id, static_cast<int>(2 * Width), DefaultOf(Id));
  }
  std::printf("\n#define SETTINGS_OPTION_LIST(X) \\\n");
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    std::printf("  X (%u, %u, %u, 0x%0*llXu)%s\n", Id, OptionOffset(Id), OptionWidthBytes(Id),
                static_cast<int>(2 * OptionWidthBytes(Id)), DefaultOf(Id), Id + 1 < SETTINGS_OPTION_COUNT ? " \\" : "");
  }
  std::printf("\n#endif\n");
}

void Json() {
  std::printf("{\n  \"record_size\": %u,\n  \"options_offset\": %u,\n  \"used_length\": %u,\n  \"options\": [\n",
              SETTINGS_RECORD_SIZE, SETTINGS_OPTIONS_OFFSET, SETTINGS_USED_LENGTH);
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    // The same fields as settings-tool catalogue --json: width in bits.
    std::printf("    {\"id\": %u, \"name\": \"Option%u\", \"offset\": %u, \"width\": %u, \"default\": %llu%s}%s\n", Id,
                Id, OptionOffset(Id), 8 * OptionWidthBytes(Id), DefaultOf(Id),
                Id == BOARD_OVERRIDE_OPTION ? ", \"board_override\": true" : "",
                Id + 1 < SETTINGS_OPTION_COUNT ? "," : "");
  }
  std::printf("  ]\n}\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "header") == 0) {
    Header();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "json") == 0) {
    Json();
    return 0;
  }
  std::fprintf(stderr, "usage: option-layout header|json\n");
  return 2;
}
