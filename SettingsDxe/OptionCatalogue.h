// SPDX-License-Identifier: BSD-2-Clause-Patent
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

// Fields are packed in id order from offset 33 with no gaps: every option
// below Id takes a byte, each wider one its further bytes. (Counted from the
// two short lists rather than option by option, which costs clang's constant
// evaluation seconds in every file that checks the token maps.)
constexpr UINT32 OptionOffset(UINT32 Id) {
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET + Id;
  for (UINT16 Wide : mOptionIds16) {
    Offset += Wide < Id ? 2 - 1 : 0;
  }
  for (UINT16 Wide : mOptionIds32) {
    Offset += Wide < Id ? 4 - 1 : 0;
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

// The four option id maps: each width's options in id order with their
// offsets. They are compile-time data for tools and checks; the image walks
// the rows of the wider options below, which yield the same rows.
inline constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_8> mOptionIdMap8 = MakeOptionIdMap<OPTION_WIDTH_8>();
inline constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_16> mOptionIdMap16 = MakeOptionIdMap<OPTION_WIDTH_16>();
inline constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_32> mOptionIdMap32 = MakeOptionIdMap<OPTION_WIDTH_32>();
inline constexpr OPTION_ID_MAP_LIST<OPTION_WIDTH_64> mOptionIdMap64 = MakeOptionIdMap<OPTION_WIDTH_64>();

// The options wider than 8 bits, in id order, each row the id shifted left
// by 2 with the width code in the low bits, and an end row for the id past
// the last option: every id between two rows is an 8-bit option. 94 bytes in
// the image where the maps would take nearly 2 KB.
inline constexpr UINT32 WIDE_OPTION_COUNT =
    sizeof(mOptionIds16) / sizeof(mOptionIds16[0]) + sizeof(mOptionIds32) / sizeof(mOptionIds32[0]);
inline constexpr UINT32 WIDE_ROW_ID_SHIFT = 2;

struct OPTION_WIDE_ROWS {
  UINT16 Rows[WIDE_OPTION_COUNT + 1];
};

constexpr OPTION_WIDE_ROWS MakeWideOptionRows() {
  OPTION_WIDE_ROWS List{};
  UINT32 Row = 0;
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    if (OptionWidthCode(Id) != OPTION_WIDTH_8) {
      List.Rows[Row++] = static_cast<UINT16>((Id << WIDE_ROW_ID_SHIFT) | OptionWidthCode(Id));
    }
  }
  List.Rows[Row] = static_cast<UINT16>(SETTINGS_OPTION_COUNT << WIDE_ROW_ID_SHIFT);
  return List;
}

// Walking the rows in id order gives exactly the rows of the maps.
template <UINT8 Code, UINT32 Rows>
constexpr bool WideRowsYieldMap(const OPTION_ID_MAP (&Map)[Rows]) {
  constexpr OPTION_WIDE_ROWS Wide = MakeWideOptionRows();
  UINT32 Row = 0;
  UINT32 Next = 0;
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET;
  for (UINT32 Id = 0; Id < SETTINGS_OPTION_COUNT; Id++) {
    UINT8 Width = OPTION_WIDTH_8;
    if (Id == static_cast<UINT32>(Wide.Rows[Next] >> WIDE_ROW_ID_SHIFT)) {
      Width = static_cast<UINT8>(Wide.Rows[Next++] & OPTION_TYPE_WIDTH_MASK);
    }
    if (Width == Code) {
      if (Map[Row].OptionId != Id || Map[Row].RecordOffset != Offset) {
        return false;
      }
      Row++;
    }
    Offset += 1u << Width;
  }
  return Next == WIDE_OPTION_COUNT && Wide.Rows[Next] >> WIDE_ROW_ID_SHIFT == SETTINGS_OPTION_COUNT &&
         Row + 1 == Rows && Map[Row].OptionId == OPTION_TABLE_END && Map[Row].RecordOffset == 0;
}
static_assert(WideRowsYieldMap<OPTION_WIDTH_8>(mOptionIdMap8.Rows));
static_assert(WideRowsYieldMap<OPTION_WIDTH_16>(mOptionIdMap16.Rows));
static_assert(WideRowsYieldMap<OPTION_WIDTH_32>(mOptionIdMap32.Rows));
static_assert(WideRowsYieldMap<OPTION_WIDTH_64>(mOptionIdMap64.Rows));

static_assert(mOptionIdMap8.Rows[0].OptionId == 0 && mOptionIdMap8.Rows[0].RecordOffset == 33);
static_assert(mOptionIdMap8.Rows[439].OptionId == 485 && mOptionIdMap8.Rows[439].RecordOffset == 638);
static_assert(mOptionIdMap16.Rows[0].OptionId == 12 && mOptionIdMap16.Rows[0].RecordOffset == 48);
static_assert(mOptionIdMap16.Rows[8].OptionId == 287 && mOptionIdMap16.Rows[8].RecordOffset == 418);
static_assert(mOptionIdMap32.Rows[0].OptionId == 7 && mOptionIdMap32.Rows[0].RecordOffset == 40);
static_assert(mOptionIdMap32.Rows[36].OptionId == 309 && mOptionIdMap32.Rows[36].RecordOffset == 459);
static_assert(mOptionIdMap64.Rows[0].OptionId == OPTION_TABLE_END && mOptionIdMap64.Rows[0].RecordOffset == 0);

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
