// SPDX-License-Identifier: BSD-2-Clause-Patent
// Line output of a boot client: ASCII text built up in a line buffer and
// written to the firmware's console, which OVMF mirrors to the serial port
// where the runner reads it. Lines are "<KIND> key=value ..." records; each
// client chooses its kinds. Also the few byte helpers a freestanding image
// needs.
#ifndef UEFI_CLIENT_CONSOLE_H_
#define UEFI_CLIENT_CONSOLE_H_

#include "Kit/Uefi.h"

VOID ConsoleInit(EFI_SYSTEM_TABLE *SystemTable);

VOID Put(const char *Text);
VOID PutChar(char Character);
// "0x" and the hex digits, at least Digits of them (0: as many as the value
// needs).
VOID PutHex(UINT64 Value, UINT32 Digits = 0);
// The hex digits alone, padded with Pad to Width.
VOID PutHexDigits(UINT64 Value, UINT32 Width, char Pad, BOOLEAN Upper);
// Two hex digits, no prefix.
VOID PutByte(UINT8 Value);
VOID PutDec(UINT64 Value);
// Bytes as hex digits, no spaces.
VOID PutBytes(const UINT8 *Data, UINTN Length);
// Printable ASCII as it is; backslash, space and every other byte escaped
// (\\, \n, \r, \t, \xNN), so that a value never holds a space.
VOID PutEscaped(char Character);
// 8-4-4-4-12 hex digits, upper case.
VOID PutGuid(const EFI_GUID &Guid);
// Ends the line and writes it out; a line longer than the buffer has been
// written in pieces before, never cut.
VOID EndLine();
// Text and the line end.
VOID Line(const char *Text);

// " <Key>=0x<hex>", " <Key>=<decimal>".
VOID Field(const char *Name, UINT64 Value);
VOID FieldDec(const char *Name, UINT64 Value);
// " <Key>=<Text, escaped>", from ASCII or from UTF-16 text (the low byte of
// each character).
VOID FieldText(const char *Name, const char *Text);
VOID FieldWide(const char *Name, const CHAR16 *Text);
// " <Key>=<hex digits>", "-" for none.
VOID FieldBytes(const char *Name, const UINT8 *Data, UINT32 Length);

VOID FillBytes(VOID *Buffer, UINTN Length, UINT8 Value);
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
UINTN AsciiLength(const char *Text);
UINTN WideLength(const CHAR16 *Text);

#endif
