// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Console.h"

// The image's compiler-support routines (linked with every image) provide
// these.
extern "C" void *memset(void *Buffer, int Value, size_t Length);
extern "C" void *memcpy(void *Destination, const void *Source, size_t Length);

VOID FillBytes(VOID *Buffer, UINTN Length, UINT8 Value) { memset(Buffer, Value, Length); }
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) { memcpy(Destination, Source, Length); }

UINTN AsciiLength(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConOut;

// Long enough for every line the client makes; a longer one is written out
// in pieces, never cut.
constexpr UINTN kLineCapacity = 192;
// The three extra slots take the carriage return, line feed and terminator when a full
// 192-character line ends.
CHAR16 gLine[kLineCapacity + 3];
UINTN gLineLength;

VOID Flush(BOOLEAN NewLine) {
  if (NewLine) {
    gLine[gLineLength++] = u'\r';
    gLine[gLineLength++] = u'\n';
  }
  gLine[gLineLength] = 0;
  // Without a console the text is dropped, but the buffer is still emptied below.
  if (gConOut != nullptr && gLineLength != 0) {
    gConOut->OutputString(gConOut, gLine);
  }
  gLineLength = 0;
}

}  // namespace

VOID ConsoleInit(EFI_SYSTEM_TABLE *SystemTable) {
  gConOut = SystemTable->ConOut;
  gLineLength = 0;
}

VOID PutChar(char Character) {
  // Checked before storing, so exactly 192 characters still go out in one piece with their line
  // end.
  if (gLineLength >= kLineCapacity) {
    Flush(FALSE);
  }
  // Going through UINT8 stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  gLine[gLineLength++] = static_cast<CHAR16>(static_cast<UINT8>(Character));
}

VOID Put(const char *Text) {
  while (*Text != 0) {
    PutChar(*Text++);
  }
}

// Digits is a minimum, capped at 16. Value 0x1A with Digits 4 collects A, 1, 0, 0 and prints in
// reverse as 0x001A.
VOID PutHex(UINT64 Value, UINT32 Digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char Text[16];
  UINT32 Count = 0;
  do {
    Text[Count++] = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 && Count < 16);
  while (Count < Digits && Count < 16) {
    Text[Count++] = '0';
  }
  Put("0x");
  while (Count != 0) {
    PutChar(Text[--Count]);
  }
}

VOID PutByte(UINT8 Value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  PutChar(kDigits[Value >> 4]);
  PutChar(kDigits[Value & 0xF]);
}

VOID PutDec(UINT64 Value) {
  // Twenty digits hold the largest UINT64.
  char Text[20];
  UINT32 Count = 0;
  // The body runs once even for zero, which prints as 0.
  do {
    Text[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count != 0) {
    PutChar(Text[--Count]);
  }
}

VOID EndLine() { Flush(TRUE); }
