// SPDX-License-Identifier: BSD-2-Clause-Patent
// Port and memory-mapped access whose width is chosen at run time by an
// ACCESS_WIDTH code; a refused code raises the error stop.
#include "Kit/Cpu.h"
#include "Kit/Memory.h"

#include "ErrorStop/ErrorStop.h"

// Performs one port or memory-mapped access of 1, 2 or 4 bytes, sized by a run-time width code.
// The four access functions share one path: AccessWidthBytes looks the code up in mAccessWidths,
// and a switch on the byte count picks the matching primitive. As the switch sees only bytes, a
// plain code and its ALT twin behave alike. No state is kept between calls.
struct ACCESS_WIDTH_ROW {
  ACCESS_WIDTH Code;
  UINT8 Bytes;
};

// The accepted width codes; anything not listed is refused.
static constexpr ACCESS_WIDTH_ROW mAccessWidths[] = {
    {ACCESS_WIDTH_8, 1},     {ACCESS_WIDTH_16, 2},     {ACCESS_WIDTH_32, 4},
    {ACCESS_WIDTH_8_ALT, 1}, {ACCESS_WIDTH_16_ALT, 2}, {ACCESS_WIDTH_32_ALT, 4},
};

// Bytes moved for Width, or 0 when the code is refused.
static UINT8 AccessWidthBytes(ACCESS_WIDTH Width) {
  for (const ACCESS_WIDTH_ROW &Row : mAccessWidths) {
    if (Row.Code == Width) {
      return Row.Bytes;
    }
  }
  // No row holds 0 bytes, so 0 can stand for refusal and sends the switches below to their default
  // case.
  return 0;
}

VOID EFIAPI AccessIoRead(ACCESS_WIDTH Width, UINT16 Port, VOID *Value, VOID *Context) {
  (VOID) Context;
  switch (AccessWidthBytes(Width)) {
    case 1:
      *static_cast<UINT8 *>(Value) = IoRead8(Port);
      return;
    case 2:
      WriteLe16(Value, IoRead16(Port));
      return;
    case 4:
      WriteLe32(Value, IoRead32(Port));
      return;
    // If ErrorTrap returns, *Value still holds what the caller had there, and the VOID result
    // gives no sign of the refusal.
    default:
      (VOID) ErrorTrap(ERROR_IO_READ_WIDTH);
      return;
  }
}

VOID EFIAPI AccessIoWrite(ACCESS_WIDTH Width, UINT16 Port, const VOID *Value, VOID *Context) {
  (VOID) Context;
  switch (AccessWidthBytes(Width)) {
    case 1:
      IoWrite8(Port, *static_cast<const UINT8 *>(Value));
      return;
    case 2:
      IoWrite16(Port, ReadLe16(Value));
      return;
    case 4:
      IoWrite32(Port, ReadLe32(Value));
      return;
    default:
      (VOID) ErrorTrap(ERROR_IO_WRITE_WIDTH);
      return;
  }
}

VOID EFIAPI AccessMmioRead(ACCESS_WIDTH Width, UINT64 Address, VOID *Value, VOID *Context) {
  (VOID) Context;
  switch (AccessWidthBytes(Width)) {
    case 1:
      *static_cast<UINT8 *>(Value) = MmioRead8(Address);
      return;
    case 2:
      WriteLe16(Value, MmioRead16(Address));
      return;
    case 4:
      WriteLe32(Value, MmioRead32(Address));
      return;
    default:
      (VOID) ErrorTrap(ERROR_MMIO_READ_WIDTH);
      return;
  }
}

VOID EFIAPI AccessMmioWrite(ACCESS_WIDTH Width, UINT64 Address, const VOID *Value, VOID *Context) {
  (VOID) Context;
  switch (AccessWidthBytes(Width)) {
    case 1:
      MmioWrite8(Address, *static_cast<const UINT8 *>(Value));
      return;
    case 2:
      MmioWrite16(Address, ReadLe16(Value));
      return;
    // Value must supply as many bytes as the code selects: ACCESS_WIDTH_32_ALT yields 4, so four
    // are read here.
    case 4:
      MmioWrite32(Address, ReadLe32(Value));
      return;
    // Refused before Value is read or Address is touched.
    default:
      (VOID) ErrorTrap(ERROR_MMIO_WRITE_WIDTH);
      return;
  }
}
