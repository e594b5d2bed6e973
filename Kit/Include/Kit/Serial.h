// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware serial-port write: a 16550 at I/O 0x3F8, stride 1, no flow
// control; bytes go out in groups of 16 behind line-status bit 6.
#ifndef KIT_SERIAL_H_
#define KIT_SERIAL_H_

#include "Base.h"

constexpr UINT16 SERIAL_PORT_BASE = 0x3F8;
constexpr UINT16 SERIAL_LINE_STATUS = 5;
constexpr UINT8 SERIAL_LSR_THRE = 0x20;      // transmit holding register empty
constexpr UINT8 SERIAL_LSR_TEMT = 0x40;      // transmitter empty
constexpr UINT8 SERIAL_FIFO_CONTROL = 0x07;  // FIFO on, 64-byte mode off
constexpr UINTN SERIAL_FIFO_GROUP = 16;
constexpr UINTN SERIAL_TX_FIFO_SIZE = 64;  // counts only with FIFO control bit 5
constexpr UINT32 SERIAL_POLL_LIMIT = 65535;

// Returns Length, or 0 for a NULL buffer, for Length 0 (after waiting for the
// transmitter to drain) and when a wait gives up.
UINTN SerialPortWrite(const UINT8 *Buffer, UINTN Length);

#endif
