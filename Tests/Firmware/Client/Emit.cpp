// SPDX-License-Identifier: BSD-2-Clause-Patent
// See Client.h: the one emitter of the client's lines.
#include "Client.h"

VOID Line(const char *Text) {
  Put(Text);
  EndLine();
}

VOID PutHexDigits(UINT64 Value, UINT32 Width, char Pad, BOOLEAN Upper) {
  const char *Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char Text[16];
  UINT32 Count = 0;
  do {
    Text[Count++] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 && Count < 16);
  for (UINT32 Fill = Count; Fill < Width && Fill < 32; Fill++) {
    PutChar(Pad);
  }
  while (Count != 0) {
    PutChar(Text[--Count]);
  }
}

VOID PutEscaped(char C) {
  UINT8 Byte = static_cast<UINT8>(C);
  if (C == '\\') {
    Put("\\\\");
  } else if (C == '\n') {
    Put("\\n");
  } else if (C == '\r') {
    Put("\\r");
  } else if (C == '\t') {
    Put("\\t");
  } else if (Byte <= 0x20 || Byte >= 0x7F) {
    Put("\\x");
    PutByte(Byte);
  } else {
    PutChar(C);
  }
}

VOID PutBytes(const UINT8 *Data, UINT32 Length) {
  for (UINT32 Index = 0; Index < Length; Index++) {
    PutByte(Data[Index]);
  }
}

VOID BeginTest(const char *Name, const char *Title) {
  Put("SC TEST ");
  Put(Name);
  Put(" BEGIN");
  FieldText("title", Title);
  EndLine();
}

VOID EndTest(const char *Name) {
  Put("SC TEST ");
  Put(Name);
  Put(" END");
  EndLine();
}

VOID Tag(const char *Kind) {
  Put("SC ");
  Put(Kind);
}

static VOID Key(const char *Name) {
  PutChar(' ');
  Put(Name);
  PutChar('=');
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

VOID FieldBytes(const char *Name, const UINT8 *Data, UINT32 Length) {
  Key(Name);
  if (Length == 0) {
    PutChar('-');
  }
  PutBytes(Data, Length);
}

VOID EmitLoad(const char *Kind, const char *Step, const LoadResult &Loaded) {
  Tag(Kind);
  FieldText("step", Step);
  Field("load", Loaded.Load);
  Field("start", Loaded.Start);
  FieldDec("hooks", Loaded.Hooks.Count);
  FieldDec("heaplists", Loaded.HeapLists.Count);
  EndLine();
}

VOID EmitClean(const CleanResult &Clean) {
  Tag("CLEAN");
  Field("hook", Clean.Hook);
  Field("heaplist", Clean.HeapList);
  FieldDec("removed", Clean.Removed);
  EndLine();
}
