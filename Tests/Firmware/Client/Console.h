// SPDX-License-Identifier: BSD-2-Clause-Patent
// Line output of the test client: ASCII text built up in a line buffer and
// written to the firmware console (which OVMF mirrors to the serial port,
// where the runner reads it), plus the few byte helpers a freestanding
// image needs.
#ifndef SETTINGS_CLIENT_CONSOLE_H_
#define SETTINGS_CLIENT_CONSOLE_H_

#include "Kit/Uefi.h"

VOID ConsoleInit(EFI_SYSTEM_TABLE *SystemTable);

VOID Put(const char *Text);
VOID PutChar(char Character);
// Digits 0: as many as the value needs. Always with a "0x" prefix.
VOID PutHex(UINT64 Value, UINT32 Digits = 0);
// Two hex digits, no prefix.
VOID PutByte(UINT8 Value);
VOID PutDec(UINT64 Value);
// Ends the line and writes it out.
VOID EndLine();

VOID FillBytes(VOID *Buffer, UINTN Length, UINT8 Value);
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
UINTN AsciiLength(const char *Text);

#endif
