// SPDX-License-Identifier: BSD-2-Clause-Patent
// Super I/O configuration sequences and the bridge logical device that reads
// words of the management controller's bus. Consumes: 8-bit port I/O on
// 0x4E/0x4F and reads of the POST port 0x80. Produces: nothing.
#include "BoardGpio/BoardGpio.h"

#include "Kit/Cpu.h"

static constexpr UINT16 SIO_INDEX_PORT = 0x4E;
static constexpr UINT16 SIO_DATA_PORT = 0x4F;
// Read after each entry key to give the chip time; the value means nothing.
static constexpr UINT16 SIO_DELAY_PORT = 0x80;

static constexpr UINT8 SIO_ENTER_KEY = 0xA5;
static constexpr UINT8 SIO_EXIT_KEY = 0xAA;

static constexpr UINT8 SIO_REG_LOGICAL_DEVICE = 0x07;
static constexpr UINT8 BRIDGE_LOGICAL_DEVICE = 0x0D;

static constexpr UINT8 BRIDGE_REG_ENABLE = 0x30;
static constexpr UINT8 BRIDGE_ENABLE = 0x01;
// Bus address, most significant byte first.
static constexpr UINT8 BRIDGE_REG_ADDRESS = 0xF0;
// Data, most significant byte first.
static constexpr UINT8 BRIDGE_REG_DATA = 0xF4;
static constexpr UINT8 BRIDGE_REG_CONTROL = 0xF8;
static constexpr UINT8 BRIDGE_CONTROL_MODE_MASK = 0x03;
static constexpr UINT8 BRIDGE_CONTROL_MODE_READ = 0x02;
// Reading it starts the bus cycle; the value read means nothing.
static constexpr UINT8 BRIDGE_REG_TRIGGER = 0xFE;
static constexpr UINT32 BRIDGE_WORD_BYTES = 4;

VOID SioEnterConfig() {
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  (VOID) IoRead8(SIO_DELAY_PORT);
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  (VOID) IoRead8(SIO_DELAY_PORT);
}

VOID SioExitConfig() { IoWrite8(SIO_INDEX_PORT, SIO_EXIT_KEY); }

VOID SioWriteRegister(UINT8 Register, UINT8 Value) {
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  IoWrite8(SIO_INDEX_PORT, Register);
  IoWrite8(SIO_DATA_PORT, Value);
  IoWrite8(SIO_INDEX_PORT, SIO_EXIT_KEY);
}

UINT8 SioReadRegister(UINT8 Register) {
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  IoWrite8(SIO_INDEX_PORT, SIO_ENTER_KEY);
  IoWrite8(SIO_INDEX_PORT, Register);
  UINT8 Value = IoRead8(SIO_DATA_PORT);
  IoWrite8(SIO_INDEX_PORT, SIO_EXIT_KEY);
  return Value;
}

UINT32 BridgeRead32(UINT32 Address) {
  UINT32 Result = 0;

  SioEnterConfig();
  SioWriteRegister(SIO_REG_LOGICAL_DEVICE, BRIDGE_LOGICAL_DEVICE);
  UINT8 SavedEnable = SioReadRegister(BRIDGE_REG_ENABLE);
  SioWriteRegister(BRIDGE_REG_ENABLE, static_cast<UINT8>(SavedEnable | BRIDGE_ENABLE));

  for (UINT32 Byte = 0; Byte < BRIDGE_WORD_BYTES; Byte++) {
    UINT32 Shift = 8 * (BRIDGE_WORD_BYTES - 1 - Byte);
    SioWriteRegister(static_cast<UINT8>(BRIDGE_REG_ADDRESS + Byte), static_cast<UINT8>(Address >> Shift));
  }

  UINT8 Control = SioReadRegister(BRIDGE_REG_CONTROL);
  SioWriteRegister(BRIDGE_REG_CONTROL,
                   static_cast<UINT8>((Control & ~BRIDGE_CONTROL_MODE_MASK) | BRIDGE_CONTROL_MODE_READ));
  (VOID) SioReadRegister(BRIDGE_REG_TRIGGER);

  for (UINT32 Byte = 0; Byte < BRIDGE_WORD_BYTES; Byte++) {
    UINT32 Shift = 8 * (BRIDGE_WORD_BYTES - 1 - Byte);
    Result |= static_cast<UINT32>(SioReadRegister(static_cast<UINT8>(BRIDGE_REG_DATA + Byte))) << Shift;
  }

  SioWriteRegister(SIO_REG_LOGICAL_DEVICE, BRIDGE_LOGICAL_DEVICE);
  SioWriteRegister(BRIDGE_REG_ENABLE, SavedEnable);
  SioExitConfig();
  return Result;
}
