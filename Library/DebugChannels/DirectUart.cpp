// SPDX-License-Identifier: BSD-2-Clause-Patent
// The direct UART channel: a 16550 driven byte by byte, on I/O ports or
// memory-mapped, without programming it.
#include "ErrorStop/ErrorStop.h"

#include "DebugChannels/DebugChannels.h"

BOOLEAN EFIAPI DirectUartIsSupported() { return DEBUG_CHANNEL_BUILD_SETTINGS.DirectUartEnable; }

// One 8-bit register access; an I/O UART's port is the low 16 bits.
static UINT8 DirectUartRead(UINT64 Base, UINT64 Register) {
  UINT8 Value = 0;
  if (Base > DIRECT_UART_IO_LIMIT) {
    AccessMmioRead(ACCESS_WIDTH_8, Base + Register, &Value, NULL);
  } else {
    AccessIoRead(ACCESS_WIDTH_8, static_cast<UINT16>(Base + Register), &Value, NULL);
  }
  return Value;
}

static VOID DirectUartWrite(UINT64 Base, UINT64 Register, UINT8 Value) {
  if (Base > DIRECT_UART_IO_LIMIT) {
    AccessMmioWrite(ACCESS_WIDTH_8, Base + Register, &Value, NULL);
  } else {
    AccessIoWrite(ACCESS_WIDTH_8, static_cast<UINT16>(Base + Register), &Value, NULL);
  }
}

BOOLEAN DirectUartPutCharWith(const DEBUG_CHANNEL_SETTINGS *Settings, UINT8 Byte) {
  const UINT64 Base = Settings->DirectUartBase;
  const UINT64 LineStatus = Base > DIRECT_UART_IO_LIMIT ? DIRECT_UART_MMIO_LSR : DIRECT_UART_IO_LSR;
  // No delay between polls: the limit alone bounds the wait.
  for (UINT32 Poll = 0; Poll < DIRECT_UART_POLLS; Poll++) {
    if ((DirectUartRead(Base, LineStatus) & DIRECT_UART_LSR_THRE) != 0) {
      DirectUartWrite(Base, 0, Byte);
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN DirectUartPutChar(UINT8 Byte) { return DirectUartPutCharWith(&DEBUG_CHANNEL_BUILD_SETTINGS, Byte); }

VOID DirectUartPrintWith(const DEBUG_CHANNEL_SETTINGS *Settings, const UINT8 *Text, UINTN Length) {
  // A dropped byte does not stop the rest.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == '\n') {
      (VOID) DirectUartPutCharWith(Settings, '\r');
    }
    (VOID) DirectUartPutCharWith(Settings, Text[Index]);
  }
}

VOID EFIAPI DirectUartPrint(const UINT8 *Text, UINTN Length) {
  DirectUartPrintWith(&DEBUG_CHANNEL_BUILD_SETTINGS, Text, Length);
}

constexpr DEBUG_CHANNEL mDirectUartChannel = {
    DirectUartIsSupported,
    DebugChannelInitializeNothing,
    DebugChannelNoFilter,
    DirectUartPrint,
};
