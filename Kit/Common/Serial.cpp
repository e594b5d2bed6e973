// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware serial-port write over the 16550 at SERIAL_PORT_BASE.
#include "Kit/Serial.h"

#include "Kit/Cpu.h"

static constexpr UINT16 SERIAL_TRANSMIT = 0;

// Polls line status until every bit of Mask is set; FALSE after the limit.
static BOOLEAN WaitLineStatus(UINT8 Mask) {
  for (UINT32 Poll = 0; Poll < SERIAL_POLL_LIMIT; ++Poll) {
    if ((IoRead8(SERIAL_PORT_BASE + SERIAL_LINE_STATUS) & Mask) == Mask) {
      return TRUE;
    }
  }
  return FALSE;
}

UINTN SerialPortWrite(const UINT8 *Buffer, UINTN Length) {
  if (Buffer == NULL) {
    return 0;
  }
  if (Length == 0) {
    // Only drains the transmitter; nothing is written.
    WaitLineStatus(SERIAL_LSR_THRE | SERIAL_LSR_TEMT);
    return 0;
  }
  // FIFO control bit 5 is clear, so the FIFO takes groups of 16.
  const UINTN Group = (SERIAL_FIFO_CONTROL & 0x20) != 0 ? SERIAL_TX_FIFO_SIZE : SERIAL_FIFO_GROUP;
  UINTN Sent = 0;
  while (Sent < Length) {
    if (!WaitLineStatus(SERIAL_LSR_TEMT)) {
      return 0;
    }
    for (UINTN Index = 0; Index < Group && Sent < Length; ++Index, ++Sent) {
      IoWrite8(SERIAL_PORT_BASE + SERIAL_TRANSMIT, Buffer[Sent]);
    }
  }
  return Length;
}
