// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiClient/Console.h"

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

UINTN WideLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConOut;

// Long enough for every line the clients make; a longer one is written out
// in pieces, never cut.
constexpr UINTN kLineCapacity = 192;
// The three extra characters take the carriage return, line feed and terminator that Flush adds:
// behind a full line of 192 they land at indexes 192, 193 and 194.
CHAR16 gLine[kLineCapacity + 3];
UINTN gLineLength;

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Sends the buffer to the console and empties it. PutChar passes FALSE to pass on a full buffer
// without a line break, EndLine passes TRUE. With no console the text is dropped, but the length
// is still reset, so the buffer cannot overrun.
VOID Flush(BOOLEAN NewLine) {
  if (NewLine) {
    gLine[gLineLength++] = u'\r';
    gLine[gLineLength++] = u'\n';
  }
  gLine[gLineLength] = 0;
  if (gConOut != nullptr && gLineLength != 0) {
    gConOut->OutputString(gConOut, gLine);
  }
  gLineLength = 0;
}

VOID Key(const char *Name) {
  PutChar(' ');
  Put(Name);
  PutChar('=');
}

}  // namespace

// Must run before any output that is to be seen. A line begun but not yet ended is discarded.
VOID ConsoleInit(EFI_SYSTEM_TABLE *SystemTable) {
  gConOut = SystemTable->ConOut;
  gLineLength = 0;
}

VOID PutChar(char Character) {
  // Tested before storing, not after, so a line of exactly 192 characters still goes out in one
  // call together with its line end.
  if (gLineLength >= kLineCapacity) {
    Flush(FALSE);
  }
  // The step through UINT8 prevents sign extension where char is signed: byte 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  gLine[gLineLength++] = static_cast<CHAR16>(static_cast<UINT8>(Character));
}

VOID Put(const char *Text) {
  while (*Text != 0) {
    PutChar(*Text++);
  }
}

VOID PutHexDigits(UINT64 Value, UINT32 Width, char Pad, BOOLEAN Upper) {
  const char *Digits = Upper ? kUpperDigits : "0123456789abcdef";
  char Text[16];
  UINT32 Count = 0;
  // Collects the digits lowest first; the last loop prints them backwards. The body runs once even
  // for zero, which gives "0".
  do {
    Text[Count++] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 && Count < 16);
  // Padding counts on from the digits found: 0x1A with Width 4 gets two pads. A value wider than
  // Width is printed whole.
  for (UINT32 Fill = Count; Fill < Width && Fill < 32; Fill++) {
    PutChar(Pad);
  }
  while (Count != 0) {
    PutChar(Text[--Count]);
  }
}

VOID PutHex(UINT64 Value, UINT32 Digits) {
  Put("0x");
  PutHexDigits(Value, Digits, '0', TRUE);
}

VOID PutByte(UINT8 Value) {
  PutChar(kUpperDigits[Value >> 4]);
  PutChar(kUpperDigits[Value & 0xF]);
}

VOID PutDec(UINT64 Value) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  char Text[20];
  UINT32 Count = 0;
  do {
    Text[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count != 0) {
    PutChar(Text[--Count]);
  }
}

VOID PutBytes(const UINT8 *Data, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    PutByte(Data[Index]);
  }
}

VOID PutEscaped(char Character) {
  const UINT8 Byte = static_cast<UINT8>(Character);
  if (Character == '\\') {
    Put("\\\\");
  } else if (Character == '\n') {
    Put("\\n");
  } else if (Character == '\r') {
    Put("\\r");
  } else if (Character == '\t') {
    Put("\\t");
  } else if (Byte <= 0x20 || Byte >= 0x7F) {
    Put("\\x");
    PutByte(Byte);
  } else {
    PutChar(Character);
  }
}

VOID PutGuid(const EFI_GUID &Guid) {
  // The first three members print as numbers, highest digit first, while Data4 prints byte by byte
  // in memory order.
  PutHexDigits(Guid.Data1, 8, '0', TRUE);
  PutChar('-');
  PutHexDigits(Guid.Data2, 4, '0', TRUE);
  PutChar('-');
  PutHexDigits(Guid.Data3, 4, '0', TRUE);
  PutChar('-');
  PutBytes(Guid.Data4, 2);
  PutChar('-');
  PutBytes(Guid.Data4 + 2, 6);
}

VOID EndLine() { Flush(TRUE); }

VOID Line(const char *Text) {
  Put(Text);
  EndLine();
}

VOID Field(const char *Name, UINT64 Value) {
  Key(Name);
  PutHex(Value);
}

VOID FieldDec(const char *Name, UINT64 Value) {
  Key(Name);
  PutDec(Value);
}

VOID FieldText(const char *Name, const char *Text) {
  Key(Name);
  while (*Text != 0) {
    PutEscaped(*Text++);
  }
}

VOID FieldWide(const char *Name, const CHAR16 *Text) {
  Key(Name);
  while (*Text != 0) {
    PutEscaped(static_cast<char>(*Text++));
  }
}

VOID FieldBytes(const char *Name, const UINT8 *Data, UINT32 Length) {
  Key(Name);
  if (Length == 0) {
    PutChar('-');
  }
  PutBytes(Data, Length);
}
