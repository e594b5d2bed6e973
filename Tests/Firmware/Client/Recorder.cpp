// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-print recorder: a protocol of the client's own that keeps the
// level, the format text and one 8-byte argument slot per conversion of every
// message the driver prints, so that the runner can compare them verbatim.
#include "Client.h"
#include "Simulator/Platform/FormatScan.h"

namespace {

constexpr UINT32 kMaxMessages = 24;
constexpr UINT32 kMaxFormat = 200;
constexpr UINT32 kMaxSlots = 8;
// Format text per FMT line, so that no line grows past the terminal.
constexpr UINT32 kFormatPiece = 48;

// Only the first gMessageCount entries of gMessages hold messages; EmitMessages reads no further.
struct CapturedMessage {
  UINTN Level;
  UINT32 Length;
  BOOLEAN Truncated;
  UINT32 Conversions;
  UINT64 Slots[kMaxSlots];
  // One byte longer than the longest kept text, so the zero fill always leaves a terminator for
  // ScanFormat.
  char Format[kMaxFormat + 1];
};

CapturedMessage gMessages[kMaxMessages];
UINT32 gMessageCount;
UINT32 gMessagesLost;

// Every conversion takes a slot, and so does each '*' width or precision;
// "%%" takes none.
struct SlotCounter {
  // For example, "%*d %%" counts 2: one slot for the '*' width and one for the 'd'.
  UINT32 Count;
  void Literal(const char *, size_t) {}
  void Convert(const format_scan::Conversion &C) {
    Count += C.WidthFromArgument ? 1 : 0;
    Count += C.PrecisionFromArgument ? 1 : 0;
    Count += C.Letter != 0 && C.Letter != '%' ? 1 : 0;
  }
};

// Reads Marker as an array of 8-byte slots, in conversion order. A slot keeps the raw value, so a
// string argument is recorded as its pointer, not its text.
VOID EFIAPI RecordDebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST Marker) {
  // The earliest messages win: from the 25th on, a message only raises the lost count.
  if (gMessageCount >= kMaxMessages) {
    gMessagesLost++;
    return;
  }
  CapturedMessage &Message = gMessages[gMessageCount++];
  // ResetRecorder clears only the counters, so an entry may still hold an older message's text and
  // slots.
  FillBytes(&Message, sizeof(Message), 0);
  Message.Level = ErrorLevel;
  // A null format still uses up an entry: its level is kept, with length 0 and no slots.
  if (Format == nullptr) {
    return;
  }
  UINT32 Length = 0;
  while (Format[Length] != 0 && Length < kMaxFormat) {
    Message.Format[Length] = Format[Length];
    Length++;
  }
  Message.Length = Length;
  // The loop stops at the terminator or at index 200, so a text of exactly 200 characters is not
  // marked, while one of 201 is.
  Message.Truncated = Format[Length] != 0 ? TRUE : FALSE;
  SlotCounter Counter = {};
  // Scans the shortened copy, so conversions past the cut are not counted.
  format_scan::ScanFormat(Message.Format, Counter);
  Message.Conversions = Counter.Count;
  // Conversions keeps the full count even when it exceeds the slots: with 10 conversions, 8 values
  // are stored and 10 is reported.
  for (UINT32 Slot = 0; Marker != nullptr && Slot < Message.Conversions && Slot < kMaxSlots; Slot++) {
    Message.Slots[Slot] = Marker[Slot];
  }
}

constinit DEBUG_PRINT_PROTOCOL gRecorder = {RecordDebugPrint};

InstanceSet gFirmwareDebugPrint;
EFI_HANDLE gRecorderHandle;

}  // namespace

VOID ResetRecorder() {
  gMessageCount = 0;
  gMessagesLost = 0;
}

EFI_STATUS InstallRecorder(UINT32 *FirmwareCount) {
  // The set found here is also what RemoveRecorder reinstalls from.
  FindInstances(&gDebugPrintGuid, &gFirmwareDebugPrint);
  *FirmwareCount = gFirmwareDebugPrint.Count;
  for (UINT32 Index = 0; Index < gFirmwareDebugPrint.Count; Index++) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface(gFirmwareDebugPrint.Items[Index].Handle, &gDebugPrintGuid,
                                                        gFirmwareDebugPrint.Items[Index].Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // A null handle makes the boot services create a new one for the recorder.
  gRecorderHandle = nullptr;
  return gBS->InstallProtocolInterface(&gRecorderHandle, &gDebugPrintGuid, EFI_NATIVE_INTERFACE, &gRecorder);
}

EFI_STATUS RemoveRecorder() {
  EFI_STATUS Result = EFI_SUCCESS;
  if (gRecorderHandle != nullptr) {
    Result = gBS->UninstallProtocolInterface(gRecorderHandle, &gDebugPrintGuid, &gRecorder);
    gRecorderHandle = nullptr;
  }
  for (UINT32 Index = 0; Index < gFirmwareDebugPrint.Count; Index++) {
    Instance &Item = gFirmwareDebugPrint.Items[Index];
    EFI_STATUS Status =
        gBS->InstallProtocolInterface(&Item.Handle, &gDebugPrintGuid, EFI_NATIVE_INTERFACE, Item.Interface);
    if (EFI_ERROR(Status)) {
      // The handle went away with its last protocol: give it a new one.
      EFI_HANDLE Fresh = nullptr;
      Status = gBS->InstallProtocolInterface(&Fresh, &gDebugPrintGuid, EFI_NATIVE_INTERFACE, Item.Interface);
    }
    // Keeps the first error, yet goes on to the remaining instances.
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

VOID EmitMessages() {
  Tag("MSGS");
  FieldDec("count", gMessageCount);
  FieldDec("lost", gMessagesLost);
  EndLine();
  for (UINT32 Index = 0; Index < gMessageCount; Index++) {
    const CapturedMessage &Message = gMessages[Index];
    Tag("MSG");
    FieldDec("index", Index);
    Field("level", Message.Level);
    FieldDec("truncated", Message.Truncated);
    FieldDec("nargs", Message.Conversions);
    Put(" args=");
    for (UINT32 Slot = 0; Slot < Message.Conversions && Slot < kMaxSlots; Slot++) {
      if (Slot != 0) {
        PutChar(',');
      }
      PutHex(Message.Slots[Slot]);
    }
    EndLine();
    // A text of 100 characters gives pieces of 48, 48 and 4; an empty one gives no FMT line.
    // Pieces are measured before escaping.
    for (UINT32 At = 0; At < Message.Length;) {
      Tag("FMT");
      FieldDec("index", Index);
      Put(" text=");
      for (UINT32 Chars = 0; At < Message.Length && Chars < kFormatPiece; Chars++) {
        PutEscaped(Message.Format[At++]);
      }
      EndLine();
    }
  }
}
