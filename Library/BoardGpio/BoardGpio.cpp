// SPDX-License-Identifier: BSD-2-Clause-Patent
// The management controller's GPIO pins as state codes, and the board
// override of option 238 from pin 60. Consumes: bridge reads of the
// controller's bus. Produces: option 238 of the settings record.
#include "BoardGpio/BoardGpio.h"

// Pin 60 tells the board's choice for option 238.
static constexpr UINT32 BOARD_OVERRIDE_PIN = 60;
static constexpr UINT32 BOARD_OVERRIDE_RECORD_OFFSET = 343;
static constexpr UINT8 BOARD_OVERRIDE_PIN_LOW = 0;
static constexpr UINT8 BOARD_OVERRIDE_INPUT_HIGH = 1;

static_assert(BOARD_OVERRIDE_RECORD_OFFSET >= SETTINGS_OPTIONS_OFFSET &&
              BOARD_OVERRIDE_RECORD_OFFSET < SETTINGS_USED_LENGTH);

UINT32 BmcGpioState(UINT32 Pin) {
  const GPIO_PIN_ENTRY *Entry = NULL;
  for (const GPIO_PIN_ENTRY &Row : GPIO_PIN_TABLE) {
    if (Row.Pin == Pin) {
      Entry = &Row;
      break;
    }
  }
  if (Entry == NULL) {
    return GPIO_STATE_UNKNOWN_PIN;
  }

  UINT32 Direction = BridgeRead32(BMC_GPIO_BASE + Entry->DirectionOffset);
  UINT32 Data = BridgeRead32(BMC_GPIO_BASE + Entry->DataOffset);
  BOOLEAN High = (Data & Entry->Mask) != 0;
  if ((Direction & Entry->Mask) != 0) {
    return High ? GPIO_STATE_OUTPUT_HIGH : GPIO_STATE_OUTPUT_LOW;
  }
  return High ? GPIO_STATE_INPUT_HIGH : GPIO_STATE_INPUT_LOW;
}

VOID ApplyBoardOverride(SETTINGS_RECORD *Record) {
  UINT8 *Option = &Record->Options[BOARD_OVERRIDE_RECORD_OFFSET - SETTINGS_OPTIONS_OFFSET];
  UINT32 State = BmcGpioState(BOARD_OVERRIDE_PIN);
  if (State == GPIO_STATE_INPUT_LOW || State == GPIO_STATE_OUTPUT_LOW) {
    *Option = BOARD_OVERRIDE_PIN_LOW;
  } else if (State == GPIO_STATE_INPUT_HIGH) {
    *Option = BOARD_OVERRIDE_INPUT_HIGH;
  }
}
