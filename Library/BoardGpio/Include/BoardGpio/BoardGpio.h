// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board override of the settings record from a GPIO pin of the board
// management controller, and the way there: the Super I/O configuration
// sequences on ports 0x4E/0x4F, the bridge logical device that reads a word
// of the controller's bus, and the controller's GPIO block on that bus.
// Consumes: 8-bit port I/O only. Produces: option 238 of the settings record.
// Nothing reports an error: whatever the ports return is used, so a board
// without a controller (all ones) reads every known pin as output high.
#ifndef BOARD_GPIO_H_
#define BOARD_GPIO_H_

#include "Kit/Uefi.h"
#include "SettingsRecord.h"

// Super I/O configuration mode: entered with the key written twice to the
// index port (with a POST-port read after each write as a bus delay), left
// with the exit key.
VOID SioEnterConfig();
VOID SioExitConfig();

// One register access, each a complete entry, access and exit of its own.
VOID SioWriteRegister(UINT8 Register, UINT8 Value);
UINT8 SioReadRegister(UINT8 Register);

// The 32-bit word at Address on the controller's bus, read through the bridge
// logical device. The bridge's enable register is put back as it was found,
// and the Super I/O is left out of configuration mode.
UINT32 BridgeRead32(UINT32 Address);

// The controller's GPIO block on its bus: banks of 32 pins, each with a
// direction register and a data register.
constexpr UINT32 BMC_GPIO_BASE = 0x1E780000;
constexpr UINT32 GPIO_PIN_COUNT = 88;
constexpr UINT32 GPIO_PINS_PER_BANK = 32;

// Packed: 88 rows of it are the largest constant this library puts in the
// image.
#pragma pack(push, 1)
typedef struct {
  UINT32 Pin;
  UINT8 DirectionOffset;  // from BMC_GPIO_BASE
  UINT8 DataOffset;       // from BMC_GPIO_BASE
  UINT32 Mask;            // the pin's bit in both registers
} GPIO_PIN_ENTRY;
#pragma pack(pop)
static_assert(sizeof(GPIO_PIN_ENTRY) == 10);

typedef struct {
  GPIO_PIN_ENTRY Rows[GPIO_PIN_COUNT];
} GPIO_PIN_ROWS;

// Register offsets of bank Pin / 32; the third bank does not follow the
// spacing of the first two.
constexpr GPIO_PIN_ENTRY GpioPinEntry(UINT32 Pin) {
  constexpr UINT8 DirectionOffsets[] = {0x04, 0x24, 0x84};
  constexpr UINT8 DataOffsets[] = {0x00, 0x20, 0x80};
  UINT32 Bank = Pin / GPIO_PINS_PER_BANK;
  return GPIO_PIN_ENTRY{Pin, DirectionOffsets[Bank], DataOffsets[Bank], 1u << (Pin % GPIO_PINS_PER_BANK)};
}

constexpr GPIO_PIN_ROWS BuildGpioPinTable() {
  GPIO_PIN_ROWS Table{};
  for (UINT32 Pin = 0; Pin < GPIO_PIN_COUNT; Pin++) {
    Table.Rows[Pin] = GpioPinEntry(Pin);
  }
  return Table;
}

inline constexpr GPIO_PIN_ROWS mGpioPinRows = BuildGpioPinTable();

// One row per known pin, in increasing pin order.
inline constexpr const GPIO_PIN_ENTRY (&GPIO_PIN_TABLE)[GPIO_PIN_COUNT] = mGpioPinRows.Rows;

constexpr bool GpioPinRowIs(UINT32 Pin, UINT8 DirectionOffset, UINT8 DataOffset, UINT32 Mask) {
  return GPIO_PIN_TABLE[Pin].Pin == Pin && GPIO_PIN_TABLE[Pin].DirectionOffset == DirectionOffset &&
         GPIO_PIN_TABLE[Pin].DataOffset == DataOffset && GPIO_PIN_TABLE[Pin].Mask == Mask;
}

constexpr bool GpioPinTableInOrder() {
  for (UINT32 Row = 0; Row < GPIO_PIN_COUNT; Row++) {
    if (GPIO_PIN_TABLE[Row].Pin != Row) {
      return false;
    }
  }
  return true;
}

static_assert(sizeof(GPIO_PIN_TABLE) / sizeof(GPIO_PIN_TABLE[0]) == 88);
static_assert(GpioPinTableInOrder());
static_assert(GpioPinRowIs(0, 0x04, 0x00, 0x00000001));
static_assert(GpioPinRowIs(31, 0x04, 0x00, 0x80000000));
static_assert(GpioPinRowIs(32, 0x24, 0x20, 0x00000001));
static_assert(GpioPinRowIs(60, 0x24, 0x20, 0x10000000));
static_assert(GpioPinRowIs(63, 0x24, 0x20, 0x80000000));
static_assert(GpioPinRowIs(64, 0x84, 0x80, 0x00000001));
static_assert(GpioPinRowIs(87, 0x84, 0x80, 0x00800000));

// State codes of BmcGpioState.
constexpr UINT32 GPIO_STATE_UNKNOWN_PIN = 0;  // not in GPIO_PIN_TABLE
constexpr UINT32 GPIO_STATE_INPUT_LOW = 1;    // direction clear, data clear
constexpr UINT32 GPIO_STATE_INPUT_HIGH = 2;   // direction clear, data set
constexpr UINT32 GPIO_STATE_OUTPUT_LOW = 3;   // direction set, data clear
constexpr UINT32 GPIO_STATE_OUTPUT_HIGH = 4;  // direction set, data set

// Reads the pin's direction register, then its data register: exactly two
// bridge reads for a known pin, and no port traffic at all for another.
UINT32 BmcGpioState(UINT32 Pin);

// Sets option 238 from pin 60, read once: 0 when its data bit is clear, 1
// when it is an input reading high; an output driven high leaves the option
// alone. No other byte of Record is touched.
VOID ApplyBoardOverride(SETTINGS_RECORD *Record);

#endif
