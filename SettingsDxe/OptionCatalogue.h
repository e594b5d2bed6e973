// The option catalogue: the width of every option id 0 to 485. It is the one
// source from which the field offsets, the four option id maps of the option
// table and the positions of the default image follow; everything here is
// evaluated at compile time.
#ifndef SETTINGS_OPTION_CATALOGUE_H_
#define SETTINGS_OPTION_CATALOGUE_H_

#include "Kit/Uefi.h"
#include "SettingsRecord.h"
#include "OptionTable.h"

// One row of an option id map: where an option lives in the record.
struct OPTION_ID_MAP {
  UINT16 OptionId;
  UINT16 RecordOffset;
};
static_assert(sizeof(OPTION_ID_MAP) == 4);

// Every id not listed here is 8 bits wide; there are no 64-bit options.
inline constexpr UINT16 mOptionIds16[] = {12, 86, 143, 149, 151, 153, 244, 286, 287};
inline constexpr UINT16 mOptionIds32[] = {7,   21,  22,  27,  28,  33,  34,  39,  40,  45,  46,  51,  52,
                                   57,  58,  63,  64,  119, 217, 218, 222, 223, 257, 258, 259, 261,
                                   265, 267, 270, 284, 301, 302, 305, 306, 307, 308, 309};

constexpr UINT8 OptionWidthCode(UINT32 Id) {
  for (UINT16 Wide : mOptionIds16) {
    if (Wide == Id) {
      return OPTION_WIDTH_16;
    }
  }
  for (UINT16 Wide : mOptionIds32) {
    if (Wide == Id) {
      return OPTION_WIDTH_32;
    }
  }
  return OPTION_WIDTH_8;
}

constexpr UINT32 OptionWidthBytes(UINT32 Id) { return 1u << OptionWidthCode(Id); }

// Fields are packed in id order from offset 33 with no gaps.
constexpr UINT32 OptionOffset(UINT32 Id) {
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET;
  for (UINT32 Lower = 0; Lower < Id; Lower++) {
    Offset += OptionWidthBytes(Lower);
  }
  return Offset;
}

constexpr UINT32 OptionCountOfWidth(UINT8 Code) {
  UINT32 Count = 0;
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    Count += OptionWidthCode(Id) == Code ? 1 : 0;
  }
  return Count;
}

// An option id map with its end row (OPTION_TABLE_END, offset 0).
template <UINT8 Code>
struct OPTION_ID_MAP_LIST {
  OPTION_ID_MAP Rows[OptionCountOfWidth(Code) + 1];
};

template <UINT8 Code>
constexpr OPTION_ID_MAP_LIST<Code> MakeOptionIdMap() {
  OPTION_ID_MAP_LIST<Code> List{};
  UINT32 Row = 0;
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET;
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    if (OptionWidthCode(Id) == Code) {
      List.Rows[Row++] = {static_cast<UINT16>(Id), static_cast<UINT16>(Offset)};
    }
    Offset += OptionWidthBytes(Id);
  }
  List.Rows[Row] = {static_cast<UINT16>(OPTION_TABLE_END), 0};
  return List;
}

// Facts the record layout and the table depend on.
static_assert(OptionOffset(SETTINGS_OPTION_COUNT) == SETTINGS_USED_LENGTH, "options end at offset 638");
static_assert(OptionOffset(238) == 343);
static_assert(OptionOffset(485) == 638);
static_assert(OptionOffset(310) == 310 + 153);
static_assert(OptionOffset(7) == 40 && OptionOffset(12) == 48 && OptionOffset(309) == 459);
static_assert(OptionCountOfWidth(OPTION_WIDTH_8) == 440);
static_assert(OptionCountOfWidth(OPTION_WIDTH_16) == 9);
static_assert(OptionCountOfWidth(OPTION_WIDTH_32) == 37);
static_assert(OptionCountOfWidth(OPTION_WIDTH_64) == 0);
static_assert(OPTION_TABLE_HEADER_SIZE + 440 * 4 + 9 * 5 + 37 * 7 + 2 == OPTION_TABLE_WRITTEN_SIZE);
static_assert(OPTION_TABLE_CAPACITY == 2107);

// Option 238 is set by the board override, not by the defaults.
constexpr UINT32 BOARD_OVERRIDE_OPTION = 238;
constexpr UINT32 BOARD_OVERRIDE_OFFSET = OptionOffset(BOARD_OVERRIDE_OPTION);

#endif
