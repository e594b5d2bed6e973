/*
 * Firmware test client: an EFI application started from the shell that loads
 * the settings driver image from its own disk, once per stored-variable
 * scenario, and reports what the driver did.
 *
 * Consumes: loaded image, simple file system, the settings hook protocol and
 * the shared buffer list protocol (to see that they are there), variable and
 * reset services. Produces, while it runs: its own debug-print protocol, which
 * records every message the driver prints.
 *
 * Started without arguments it prints terse "SC ..." lines that the runner
 * checks; with the argument "report" it prints a readable account instead.
 * Both end with "SETTINGS-CLIENT DONE" and shut the machine down.
 */
#include "ClientUefi.h"
#include "Console.h"
#include "Kit/List.h"
#include "HeapList.h"
#include "SettingsHook.h"

namespace {

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
BOOLEAN gReport;

EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gHookGuid = SETTINGS_HOOK_PROTOCOL_GUID;
EFI_GUID gHeapListGuid = HEAP_LIST_PROTOCOL_GUID;
EFI_GUID gDebugPrintGuid = DEBUG_PRINT_PROTOCOL_GUID;
EFI_GUID gVariableGuid = SETTINGS_VARIABLE_GUID;
CHAR16 gVariableName[] = SETTINGS_VARIABLE_NAME_CHARS;
CHAR16 gDriverFileName[] = u"SettingsDxe.efi";

constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// ---------------------------------------------------------------------------
// Scenarios: what the stored variable holds before a load. The content is a
// fixed sequence that the runner recomputes: a 32-bit LCG seeded with the
// size, each byte being bits 23..16 of the state after a step.

struct Scenario {
  const char *Name;
  const char *Description;
  BOOLEAN Present;
  UINT32 Size;
};

constexpr Scenario kScenarios[] = {
    {"absent", "no stored variable", FALSE, 0},
    {"size1662", "stored variable of 1662 bytes (one short)", TRUE, 1662},
    {"size1664", "stored variable of 1664 bytes (one over)", TRUE, 1664},
    {"size1663", "stored variable of 1663 bytes (the record size)", TRUE, 1663},
};

constexpr UINT32 kMaxVariableSize = 4096;
UINT8 gVariableData[kMaxVariableSize];

VOID FillScenarioContent(UINT8 *Data, UINT32 Size) {
  UINT32 State = Size;
  for (UINT32 Index = 0; Index < Size; Index++) {
    State = State * 1103515245u + 12345u;
    Data[Index] = static_cast<UINT8>(State >> 16);
  }
}

// ---------------------------------------------------------------------------
// Debug-print recorder: keeps level, format text and argument slots of every
// message, one slot per conversion of the format.

constexpr UINT32 kMaxMessages = 24;
constexpr UINT32 kMaxFormat = 200;
constexpr UINT32 kMaxSlots = 8;

struct CapturedMessage {
  UINTN Level;
  UINT32 Length;
  BOOLEAN Truncated;
  UINT32 Conversions;
  UINT64 Slots[kMaxSlots];
  char Format[kMaxFormat + 1];
};

CapturedMessage gMessages[kMaxMessages];
UINT32 gMessageCount;
UINT32 gMessagesLost;

BOOLEAN IsDigit(char C) { return C >= '0' && C <= '9'; }

// Counts the argument slots a format consumes: every conversion takes one,
// and so does each '*' width or precision; "%%" takes none.
UINT32 CountConversions(const char *Format) {
  UINT32 Count = 0;
  UINT32 I = 0;
  while (Format[I] != 0) {
    if (Format[I++] != '%') {
      continue;
    }
    if (Format[I] == '%') {
      I++;
      continue;
    }
    while (Format[I] == '-' || Format[I] == '+' || Format[I] == ' ' || Format[I] == '0' || Format[I] == '#' ||
           Format[I] == ',') {
      I++;
    }
    if (Format[I] == '*') {
      Count++;
      I++;
    }
    while (IsDigit(Format[I])) {
      I++;
    }
    if (Format[I] == '.') {
      I++;
      if (Format[I] == '*') {
        Count++;
        I++;
      }
      while (IsDigit(Format[I])) {
        I++;
      }
    }
    while (Format[I] == 'l' || Format[I] == 'L' || Format[I] == 'h') {
      I++;
    }
    if (Format[I] == 0) {
      break;
    }
    I++;
    Count++;
  }
  return Count;
}

VOID EFIAPI RecordDebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST Marker) {
  if (gMessageCount >= kMaxMessages) {
    gMessagesLost++;
    return;
  }
  CapturedMessage &Message = gMessages[gMessageCount++];
  FillBytes(&Message, sizeof(Message), 0);
  Message.Level = ErrorLevel;
  if (Format == nullptr) {
    return;
  }
  UINT32 Length = 0;
  while (Format[Length] != 0 && Length < kMaxFormat) {
    Message.Format[Length] = Format[Length];
    Length++;
  }
  Message.Length = Length;
  Message.Truncated = Format[Length] != 0 ? TRUE : FALSE;
  Message.Conversions = CountConversions(Message.Format);
  for (UINT32 Slot = 0; Marker != nullptr && Slot < Message.Conversions && Slot < kMaxSlots; Slot++) {
    Message.Slots[Slot] = Marker[Slot];
  }
}

constinit DEBUG_PRINT_PROTOCOL gRecorder = {RecordDebugPrint};

// ---------------------------------------------------------------------------
// Protocol instances: which (handle, interface) pairs carry a protocol, so
// that the client removes exactly the ones that appeared after it started.

constexpr UINT32 kMaxInstances = 8;

struct Instance {
  EFI_HANDLE Handle;
  VOID *Interface;
};

struct InstanceSet {
  UINT32 Count;
  Instance Items[kMaxInstances];
};

VOID FindInstances(EFI_GUID *Guid, InstanceSet *Out) {
  Out->Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &HandleCount, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < HandleCount && Out->Count < kMaxInstances; Index++) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], Guid, &Interface))) {
      Out->Items[Out->Count++] = {Handles[Index], Interface};
    }
  }
  gBS->FreePool(Handles);
}

BOOLEAN Contains(const InstanceSet &Set, const Instance &Item) {
  for (UINT32 Index = 0; Index < Set.Count; Index++) {
    if (Set.Items[Index].Handle == Item.Handle && Set.Items[Index].Interface == Item.Interface) {
      return TRUE;
    }
  }
  return FALSE;
}

// The instances present now that were not in Before.
VOID FindNewInstances(EFI_GUID *Guid, const InstanceSet &Before, InstanceSet *Out) {
  InstanceSet Now;
  FindInstances(Guid, &Now);
  Out->Count = 0;
  for (UINT32 Index = 0; Index < Now.Count; Index++) {
    if (!Contains(Before, Now.Items[Index])) {
      Out->Items[Out->Count++] = Now.Items[Index];
    }
  }
}

// Uninstalls every instance that is not in Before; returns the first failing
// status, or EFI_SUCCESS.
EFI_STATUS RemoveNewInstances(EFI_GUID *Guid, const InstanceSet &Before, UINT32 *Removed) {
  InstanceSet New;
  FindNewInstances(Guid, Before, &New);
  EFI_STATUS Result = EFI_SUCCESS;
  *Removed = 0;
  for (UINT32 Index = 0; Index < New.Count; Index++) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface(New.Items[Index].Handle, Guid, New.Items[Index].Interface);
    if (EFI_ERROR(Status)) {
      if (!EFI_ERROR(Result)) {
        Result = Status;
      }
    } else {
      (*Removed)++;
    }
  }
  return Result;
}

InstanceSet gHooksAtStart;
InstanceSet gHeapListsAtStart;
InstanceSet gFirmwareDebugPrint;
EFI_HANDLE gRecorderHandle;

// ---------------------------------------------------------------------------
// Output helpers shared by both modes.

VOID Line(const char *Text) {
  Put(Text);
  EndLine();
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
  } else if (Byte < 0x20 || Byte >= 0x7F) {
    Put("\\x");
    PutByte(Byte);
  } else {
    PutChar(C);
  }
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

// Renders a captured message as the firmware's print would, for the human
// report: the usual conversions; line breaks of the text become spaces.
VOID PutFormatted(const CapturedMessage &Message) {
  const char *F = Message.Format;
  UINT32 Slot = 0;
  auto Next = [&]() -> UINT64 { return Slot < kMaxSlots && Slot < Message.Conversions ? Message.Slots[Slot++] : 0; };
  for (UINT32 I = 0; F[I] != 0;) {
    char C = F[I++];
    if (C != '%') {
      if (C == '\n' || C == '\r') {
        continue;
      }
      PutEscaped(C);
      continue;
    }
    char Pad = ' ';
    UINT32 Width = 0;
    BOOLEAN Wide64 = FALSE;
    while (F[I] == '-' || F[I] == '+' || F[I] == ' ' || F[I] == '0' || F[I] == '#' || F[I] == ',') {
      if (F[I] == '0') {
        Pad = '0';
      }
      I++;
    }
    if (F[I] == '*') {
      Width = static_cast<UINT32>(Next());
      I++;
    }
    while (IsDigit(F[I])) {
      Width = Width * 10 + static_cast<UINT32>(F[I++] - '0');
    }
    if (F[I] == '.') {
      I++;
      if (F[I] == '*') {
        Next();
        I++;
      }
      while (IsDigit(F[I])) {
        I++;
      }
    }
    while (F[I] == 'l' || F[I] == 'L' || F[I] == 'h') {
      Wide64 = TRUE;
      I++;
    }
    char Conversion = F[I];
    if (Conversion == 0) {
      break;
    }
    I++;
    if (Conversion == '%') {
      PutChar('%');
      continue;
    }
    UINT64 Value = Next();
    switch (Conversion) {
      case 'x':
      case 'X':
        // The firmware's print shows hex digits in upper case either way.
        PutHexDigits(Wide64 ? Value : (Value & 0xFFFFFFFFu), Width, Pad, TRUE);
        break;
      case 'p':
        PutHex(Value, 16);
        break;
      case 'u':
        PutDec(Wide64 ? Value : (Value & 0xFFFFFFFFu));
        break;
      case 'd':
      case 'i': {
        INT64 Signed = Wide64 ? static_cast<INT64>(Value) : static_cast<INT32>(Value);
        if (Signed < 0) {
          PutChar('-');
          PutDec(static_cast<UINT64>(-(Signed + 1)) + 1);
        } else {
          PutDec(static_cast<UINT64>(Signed));
        }
        break;
      }
      case 'r':
        PutStatusName(Value);
        break;
      case 'c':
        PutEscaped(static_cast<char>(Value));
        break;
      default:
        // Strings and anything unusual: show the raw slot rather than
        // following a pointer the driver handed over.
        PutChar('<');
        PutChar(Conversion);
        PutChar(' ');
        PutHex(Value);
        PutChar('>');
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading the driver image from the disk the client was started from.

UINT8 *gDriverImage;
UINTN gDriverSize;

EFI_STATUS ReadDriverImage() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, &gFileSystemGuid, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, gDriverFileName, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    UINT64 Size = 0;
    Status = File->SetPosition(File, EFI_FILE_POSITION_END);
    if (!EFI_ERROR(Status)) {
      Status = File->GetPosition(File, &Size);
    }
    if (!EFI_ERROR(Status)) {
      Status = File->SetPosition(File, 0);
    }
    if (!EFI_ERROR(Status) && (Size == 0 || Size > 0x1000000)) {
      Status = EFI_BAD_BUFFER_SIZE;
    }
    VOID *Buffer = nullptr;
    if (!EFI_ERROR(Status)) {
      Status = gBS->AllocatePool(EfiLoaderData, static_cast<UINTN>(Size), &Buffer);
    }
    if (!EFI_ERROR(Status)) {
      UINTN Read = static_cast<UINTN>(Size);
      Status = File->Read(File, &Read, Buffer);
      if (!EFI_ERROR(Status) && Read != Size) {
        Status = EFI_LOAD_ERROR;
      }
      if (EFI_ERROR(Status)) {
        gBS->FreePool(Buffer);
      } else {
        gDriverImage = static_cast<UINT8 *>(Buffer);
        gDriverSize = Read;
      }
    }
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}

// ---------------------------------------------------------------------------
// Option-table calls through the hook protocol.

constexpr UINT32 kTableGuard = 197;  // bytes behind the largest capacity offered
UINT8 gTable[OPTION_TABLE_CAPACITY + kTableGuard];

struct HookCall {
  UINT64 HookId;
  UINT32 CapacityIn;
  EFI_STATUS Status;
  UINT32 CapacityOut;
  UINT32 ChangedInside;  // bytes below CapacityIn that are no longer 0xFF
  UINT32 ChangedBeyond;  // bytes from CapacityIn on that are no longer 0xFF
  BOOLEAN Intact;        // hook data and request as the client left them
};

HookCall CallHook(SETTINGS_HOOK_PROTOCOL *Hook, UINT64 HookId, UINT32 Capacity) {
  HookCall Call = {};
  Call.HookId = HookId;
  Call.CapacityIn = Capacity;
  FillBytes(gTable, sizeof(gTable), 0xFF);
  UINT32 BufferSize = Capacity;
  OPTION_TABLE_REQUEST Request = {gTable, &BufferSize};
  HOOK_DATA Data = {0x544E45494C43ull, &Request};
  Call.Status = Hook->InvokeHook(Hook, &Data, HookId);
  Call.CapacityOut = BufferSize;
  for (UINT32 Index = 0; Index < sizeof(gTable); Index++) {
    if (gTable[Index] != 0xFF) {
      if (Index < Capacity) {
        Call.ChangedInside++;
      } else {
        Call.ChangedBeyond++;
      }
    }
  }
  Call.Intact = (Data.CallerData == 0x544E45494C43ull && Data.Params == &Request && Request.Buffer == gTable &&
                 Request.BufferSize == &BufferSize)
                    ? TRUE
                    : FALSE;
  return Call;
}

// Rebuilds record bytes 33..638 from an exported table: every id 0..485 must
// appear once; its field lies behind those of all lower ids.
constexpr UINT32 kOptionCount = SETTINGS_OPTION_COUNT;
UINT8 gOptionWidth[kOptionCount];
UINT16 gOptionValueAt[kOptionCount];
UINT8 gDecodedRecord[SETTINGS_USED_LENGTH];

struct TableSummary {
  BOOLEAN Valid;
  UINT32 Problem;  // byte offset where decoding stopped
  UINT32 Entries;
  UINT32 PerWidth[4];
  UINT32 EndAt;
};

UINT8 gFirstRecord[SETTINGS_USED_LENGTH];
BOOLEAN gHaveFirstRecord;

TableSummary DecodeTable(const UINT8 *Table, UINT32 Size) {
  TableSummary Summary = {};
  FillBytes(gOptionWidth, sizeof(gOptionWidth), 0);
  FillBytes(gDecodedRecord, sizeof(gDecodedRecord), 0);
  UINT32 Position = OPTION_TABLE_HEADER_SIZE;
  for (;;) {
    if (Position + 2 > Size) {
      Summary.Problem = Position;
      return Summary;
    }
    UINT32 Id = static_cast<UINT32>(Table[Position] | (Table[Position + 1] << 8));
    if (Id == OPTION_TABLE_END) {
      Summary.EndAt = Position;
      break;
    }
    UINT32 Code = Table[Position + OPTION_ENTRY_TYPE_OFFSET] & OPTION_TYPE_WIDTH_MASK;
    UINT32 Width = 1u << Code;
    if (Id >= kOptionCount || gOptionWidth[Id] != 0 || Position + OPTION_ENTRY_VALUE_OFFSET + Width > Size) {
      Summary.Problem = Position;
      return Summary;
    }
    gOptionWidth[Id] = static_cast<UINT8>(Width);
    gOptionValueAt[Id] = static_cast<UINT16>(Position + OPTION_ENTRY_VALUE_OFFSET);
    Summary.Entries++;
    Summary.PerWidth[Code]++;
    Position += OPTION_ENTRY_VALUE_OFFSET + Width;
  }
  UINT32 Offset = SETTINGS_OPTIONS_OFFSET;
  for (UINT32 Id = 0; Id < kOptionCount; Id++) {
    if (gOptionWidth[Id] == 0 || Offset + gOptionWidth[Id] > SETTINGS_USED_LENGTH) {
      Summary.Problem = Summary.EndAt;
      return Summary;
    }
    CopyBytes(&gDecodedRecord[Offset], &Table[gOptionValueAt[Id]], gOptionWidth[Id]);
    Offset += gOptionWidth[Id];
  }
  Summary.Valid = Offset == SETTINGS_USED_LENGTH ? TRUE : FALSE;
  return Summary;
}

// ---------------------------------------------------------------------------
// Check mode: terse lines for the runner.

VOID CheckHookCall(const HookCall &Call) {
  Put("SC CALL hook=");
  PutHex(Call.HookId);
  Put(" cap-in=");
  PutDec(Call.CapacityIn);
  Put(" status=");
  PutHex(Call.Status);
  Put(" cap-out=");
  PutDec(Call.CapacityOut);
  Put(" changed=");
  PutDec(Call.ChangedInside);
  Put(" beyond=");
  PutDec(Call.ChangedBeyond);
  Put(" intact=");
  PutDec(Call.Intact);
  EndLine();
}

VOID CheckTableDump(UINT32 Size) {
  for (UINT32 Offset = 0; Offset < Size; Offset += 32) {
    Put("SC TBL ");
    PutHexDigits(Offset, 4, '0', TRUE);
    PutChar(' ');
    for (UINT32 Index = Offset; Index < Offset + 32 && Index < Size; Index++) {
      PutByte(gTable[Index]);
    }
    EndLine();
  }
}

VOID CheckMessages() {
  Put("SC MSGS count=");
  PutDec(gMessageCount);
  Put(" lost=");
  PutDec(gMessagesLost);
  EndLine();
  for (UINT32 Index = 0; Index < gMessageCount; Index++) {
    const CapturedMessage &Message = gMessages[Index];
    Put("SC MSG ");
    PutDec(Index);
    Put(" level=");
    PutHex(Message.Level);
    Put(" truncated=");
    PutDec(Message.Truncated);
    Put(" nargs=");
    PutDec(Message.Conversions);
    Put(" args=");
    for (UINT32 Slot = 0; Slot < Message.Conversions && Slot < kMaxSlots; Slot++) {
      if (Slot != 0) {
        PutChar(',');
      }
      PutHex(Message.Slots[Slot]);
    }
    EndLine();
    // The text in escaped pieces, so that no line grows past the terminal.
    for (UINT32 At = 0; At < Message.Length;) {
      Put("SC FMT ");
      PutDec(Index);
      PutChar(' ');
      for (UINT32 Chars = 0; At < Message.Length && Chars < 48; Chars++) {
        PutEscaped(Message.Format[At++]);
      }
      EndLine();
    }
  }
}

// ---------------------------------------------------------------------------
// Report mode: a readable account for people.

VOID ReportHookCall(const HookCall &Call) {
  Put("    hook ");
  PutHex(Call.HookId);
  Put(", capacity ");
  PutDec(Call.CapacityIn);
  Put(": ");
  PutStatusName(Call.Status);
  if (Call.CapacityOut != Call.CapacityIn) {
    Put(", capacity raised to ");
    PutDec(Call.CapacityOut);
  }
  if (Call.ChangedInside == 0 && Call.ChangedBeyond == 0) {
    Put(", buffer untouched");
  } else {
    Put(", ");
    PutDec(Call.ChangedInside);
    Put(" bytes written");
    if (Call.ChangedBeyond != 0) {
      Put(", ");
      PutDec(Call.ChangedBeyond);
      Put(" BEYOND THE CAPACITY");
    }
  }
  if (!Call.Intact) {
    Put(", HOOK DATA CHANGED");
  }
  EndLine();
}

// Stored: the variable content when it had the record size, else nullptr.
VOID ReportTable(UINT32 Size, const UINT8 *Stored) {
  UINT32 Signature = static_cast<UINT32>(gTable[0] | (gTable[1] << 8) | (gTable[2] << 16) | (gTable[3] << 24));
  UINT32 Version = static_cast<UINT32>(gTable[4] | (gTable[5] << 8) | (gTable[6] << 16) | (gTable[7] << 24));
  Put("    table signature \"");
  for (UINT32 Index = 0; Index < 4; Index++) {
    PutEscaped(static_cast<char>(gTable[Index]));
  }
  Put("\" (");
  Put(Signature == OPTION_TABLE_SIGNATURE ? "as expected" : "WRONG");
  Put("), version ");
  PutDec(Version);
  EndLine();
  TableSummary Summary = DecodeTable(gTable, Size);
  if (!Summary.Valid) {
    Put("    table could not be decoded: stopped at byte ");
    PutDec(Summary.Problem);
    EndLine();
    return;
  }
  Put("    ");
  PutDec(Summary.Entries);
  Put(" entries (");
  PutDec(Summary.PerWidth[0]);
  Put(" of 8 bits, ");
  PutDec(Summary.PerWidth[1]);
  Put(" of 16, ");
  PutDec(Summary.PerWidth[2]);
  Put(" of 32, ");
  PutDec(Summary.PerWidth[3]);
  Put(" of 64), end marker at byte ");
  PutDec(Summary.EndAt);
  EndLine();
  if (Stored != nullptr) {
    UINT32 Differ = 0;
    for (UINT32 Index = SETTINGS_OPTIONS_OFFSET; Index < SETTINGS_USED_LENGTH; Index++) {
      Differ += gDecodedRecord[Index] != Stored[Index] ? 1 : 0;
    }
    Put("    record bytes 33..638: ");
    if (Differ == 0) {
      Put("equal to the stored variable's");
    } else {
      PutDec(Differ);
      Put(" of 606 DIFFER from the stored variable's");
    }
    EndLine();
  } else if (!gHaveFirstRecord) {
    // The first load's record in full; later loads are shown against it.
    CopyBytes(gFirstRecord, gDecodedRecord, sizeof(gFirstRecord));
    gHaveFirstRecord = TRUE;
    Line("    record bytes 32..638 rebuilt from the table (byte 32 is not exported):");
    for (UINT32 Row = 32; Row < SETTINGS_USED_LENGTH; Row += 16) {
      Put("      ");
      if (Row < 100) {
        PutChar(' ');
      }
      PutDec(Row);
      Put(": ");
      for (UINT32 Index = Row; Index < Row + 16 && Index < SETTINGS_USED_LENGTH; Index++) {
        if (Index == 32) {
          Put("--");
        } else {
          PutByte(gDecodedRecord[Index]);
        }
        PutChar(' ');
      }
      EndLine();
    }
  } else {
    UINT32 Differ = 0;
    for (UINT32 Index = SETTINGS_OPTIONS_OFFSET; Index < SETTINGS_USED_LENGTH; Index++) {
      Differ += gDecodedRecord[Index] != gFirstRecord[Index] ? 1 : 0;
    }
    if (Differ == 0) {
      Line("    record bytes 33..638: the same as after the first load");
    } else {
      Put("    record bytes 33..638: ");
      PutDec(Differ);
      Put(" of 606 differ from the first load, the first of them:");
      EndLine();
      UINT32 Shown = 0;
      for (UINT32 Index = SETTINGS_OPTIONS_OFFSET; Index < SETTINGS_USED_LENGTH && Shown < 8; Index++) {
        if (gDecodedRecord[Index] != gFirstRecord[Index]) {
          Put("      byte ");
          PutDec(Index);
          Put(": ");
          PutByte(gFirstRecord[Index]);
          Put(" -> ");
          PutByte(gDecodedRecord[Index]);
          EndLine();
          Shown++;
        }
      }
    }
  }
  Put("    option 238 (board override) = ");
  PutHex(gDecodedRecord[343], 2);
  EndLine();
}

VOID ReportMessages() {
  if (gMessageCount == 0) {
    Line("  messages: none");
    return;
  }
  Put("  messages (");
  PutDec(gMessageCount);
  Put("):");
  EndLine();
  for (UINT32 Index = 0; Index < gMessageCount; Index++) {
    Put("    [");
    PutHex(gMessages[Index].Level, 8);
    Put("] ");
    PutFormatted(gMessages[Index]);
    EndLine();
  }
  if (gMessagesLost != 0) {
    Put("    (");
    PutDec(gMessagesLost);
    Put(" more not kept)");
    EndLine();
  }
}

// ---------------------------------------------------------------------------
// One load of the driver under a scenario.

EFI_STATUS StoreScenarioVariable(const Scenario &S) {
  if (!S.Present) {
    return gRT->SetVariable(gVariableName, &gVariableGuid, 0, 0, nullptr);
  }
  FillScenarioContent(gVariableData, S.Size);
  return gRT->SetVariable(gVariableName, &gVariableGuid, kVariableAttributes, S.Size, gVariableData);
}

// The size the firmware now reports for the variable, 0 when it has none.
UINTN StoredVariableSize() {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(gVariableName, &gVariableGuid, nullptr, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL ? Size : 0;
}

VOID RunScenario(const Scenario &S) {
  EFI_STATUS SetStatus = StoreScenarioVariable(S);
  UINTN Stored = StoredVariableSize();
  if (gReport) {
    Line("");
    Put("Scenario ");
    Put(S.Name);
    Put(": ");
    Put(S.Description);
    EndLine();
    Put("  variable ");
    Put(S.Present ? "written: " : "deleted: ");
    PutStatusName(SetStatus);
    Put(", firmware now holds ");
    PutDec(Stored);
    Put(" bytes");
    EndLine();
  } else {
    Put("SC SCENARIO ");
    Put(S.Name);
    Put(" BEGIN");
    EndLine();
    Put("SC VAR present=");
    PutDec(S.Present);
    Put(" size=");
    PutDec(S.Size);
    Put(" status=");
    PutHex(SetStatus);
    Put(" stored=");
    PutDec(Stored);
    EndLine();
  }

  gMessageCount = 0;
  gMessagesLost = 0;
  EFI_HANDLE Child = nullptr;
  EFI_STATUS LoadStatus = gBS->LoadImage(FALSE, gImageHandle, nullptr, gDriverImage, gDriverSize, &Child);
  EFI_STATUS StartStatus = EFI_NOT_STARTED;
  if (!EFI_ERROR(LoadStatus)) {
    StartStatus = gBS->StartImage(Child, nullptr, nullptr);
  }
  InstanceSet Hooks;
  InstanceSet HeapLists;
  FindNewInstances(&gHookGuid, gHooksAtStart, &Hooks);
  FindNewInstances(&gHeapListGuid, gHeapListsAtStart, &HeapLists);

  if (gReport) {
    Put("  LoadImage: ");
    PutStatusName(LoadStatus);
    Put(", StartImage: ");
    PutStatusName(StartStatus);
    EndLine();
    Put("  settings hook protocol: ");
    Put(Hooks.Count != 0 ? "installed" : "not installed");
    Put("; shared buffer list protocol: ");
    Put(HeapLists.Count != 0 ? "installed" : "not installed");
    EndLine();
    ReportMessages();
  } else {
    Put("SC LOAD status=");
    PutHex(LoadStatus);
    EndLine();
    Put("SC START status=");
    PutHex(StartStatus);
    EndLine();
    Put("SC PROTO hook=");
    PutDec(Hooks.Count);
    Put(" heaplist=");
    PutDec(HeapLists.Count);
    EndLine();
    CheckMessages();
  }

  if (Hooks.Count != 0) {
    SETTINGS_HOOK_PROTOCOL *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(Hooks.Items[0].Interface);
    if (gReport) {
      Line("  option table through the hook protocol:");
    }
    HookCall Small = CallHook(Hook, HOOK_ID_OPTION_TABLE, OPTION_TABLE_CAPACITY - 1);
    gReport ? ReportHookCall(Small) : CheckHookCall(Small);
    HookCall Full = CallHook(Hook, HOOK_ID_OPTION_TABLE, OPTION_TABLE_CAPACITY);
    if (gReport) {
      ReportHookCall(Full);
      ReportTable(OPTION_TABLE_CAPACITY,
                  S.Present && S.Size == SETTINGS_RECORD_SIZE ? gVariableData : nullptr);
    } else {
      CheckHookCall(Full);
      CheckTableDump(OPTION_TABLE_CAPACITY);
    }
    // Identifiers no table row answers: nothing may run.
    static constexpr UINT64 kIdleHooks[] = {0, 0xFFFFFFFFFFFFFFFEull};
    if (gReport) {
      Line("  hook identifiers that run nothing:");
    }
    for (UINT64 HookId : kIdleHooks) {
      HookCall Idle = CallHook(Hook, HookId, OPTION_TABLE_CAPACITY);
      gReport ? ReportHookCall(Idle) : CheckHookCall(Idle);
    }
  }

  // Take away what this load published, so that the next load is found
  // afresh and builds its own shared list.
  UINT32 HooksRemoved = 0;
  UINT32 HeapListsRemoved = 0;
  EFI_STATUS HookClean = RemoveNewInstances(&gHookGuid, gHooksAtStart, &HooksRemoved);
  EFI_STATUS HeapClean = RemoveNewInstances(&gHeapListGuid, gHeapListsAtStart, &HeapListsRemoved);
  if (!gReport) {
    Put("SC CLEAN hook=");
    PutHex(HookClean);
    Put(" heaplist=");
    PutHex(HeapClean);
    Put(" removed=");
    PutDec(HooksRemoved + HeapListsRemoved);
    EndLine();
    Put("SC SCENARIO ");
    Put(S.Name);
    Put(" END");
    EndLine();
  } else if (EFI_ERROR(HookClean) || EFI_ERROR(HeapClean)) {
    Line("  (could not remove the protocols of this load)");
  }
}

// ---------------------------------------------------------------------------

UINT32 CpuidEax(UINT32 Leaf) {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
  __asm__ volatile("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(Leaf), "c"(0));
  return Eax;
}

// TRUE when the shell's command line names the report mode.
BOOLEAN WantsReport() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded))) ||
      Loaded->LoadOptions == nullptr) {
    return FALSE;
  }
  const CHAR16 *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  UINT32 Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  static constexpr char kWord[] = "report";
  constexpr UINT32 kWordLength = sizeof(kWord) - 1;
  for (UINT32 Start = 0; Start + kWordLength <= Count; Start++) {
    UINT32 Matched = 0;
    while (Matched < kWordLength && Options[Start + Matched] == static_cast<CHAR16>(kWord[Matched])) {
      Matched++;
    }
    if (Matched == kWordLength) {
      return TRUE;
    }
  }
  return FALSE;
}

// The stored variable as the client found it, put back at the end.
UINT8 gSavedVariable[kMaxVariableSize];
UINTN gSavedSize;
UINT32 gSavedAttributes;
BOOLEAN gSavedPresent;

VOID SaveVariable() {
  gSavedSize = sizeof(gSavedVariable);
  gSavedPresent = gRT->GetVariable(gVariableName, &gVariableGuid, &gSavedAttributes, &gSavedSize, gSavedVariable) ==
                          EFI_SUCCESS
                      ? TRUE
                      : FALSE;
}

EFI_STATUS RestoreVariable() {
  if (!gSavedPresent) {
    EFI_STATUS Status = gRT->SetVariable(gVariableName, &gVariableGuid, 0, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return gRT->SetVariable(gVariableName, &gVariableGuid, gSavedAttributes, gSavedSize, gSavedVariable);
}

// Makes the recorder the one debug-print protocol the driver can find: a
// protocol the firmware already has is taken off while the client runs.
EFI_STATUS InstallRecorder() {
  FindInstances(&gDebugPrintGuid, &gFirmwareDebugPrint);
  for (UINT32 Index = 0; Index < gFirmwareDebugPrint.Count; Index++) {
    EFI_STATUS Status = gBS->UninstallProtocolInterface(gFirmwareDebugPrint.Items[Index].Handle, &gDebugPrintGuid,
                                                        gFirmwareDebugPrint.Items[Index].Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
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
    EFI_STATUS Status = gBS->InstallProtocolInterface(&Item.Handle, &gDebugPrintGuid, EFI_NATIVE_INTERFACE,
                                                      Item.Interface);
    if (EFI_ERROR(Status)) {
      // The handle went away with its last protocol: give it a new one.
      EFI_HANDLE Fresh = nullptr;
      Status = gBS->InstallProtocolInterface(&Fresh, &gDebugPrintGuid, EFI_NATIVE_INTERFACE, Item.Interface);
    }
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  ConsoleInit(SystemTable);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gReport = WantsReport();

  UINT32 Eax = CpuidEax(0x80000001u);
  UINT32 Signature = Eax & PROCESSOR_SIGNATURE_MASK;
  BOOLEAN Supported = (Signature == PROCESSOR_SIGNATURE_A || Signature == PROCESSOR_SIGNATURE_B) ? TRUE : FALSE;
  EndLine();
  Put("SETTINGS-CLIENT START mode=");
  Put(gReport ? "report" : "check");
  EndLine();

  EFI_STATUS ImageStatus = ReadDriverImage();
  SaveVariable();
  FindInstances(&gHookGuid, &gHooksAtStart);
  FindInstances(&gHeapListGuid, &gHeapListsAtStart);
  EFI_STATUS RecorderStatus = InstallRecorder();

  if (gReport) {
    Line("Settings driver in real firmware");
    Put("  CPUID 0x80000001 EAX ");
    PutHex(Eax, 8);
    Put(", processor signature ");
    PutHex(Signature, 8);
    Put(Supported ? " (a signature the driver supports)" : " (not a signature the driver supports)");
    EndLine();
    Put("  driver image: ");
    PutDec(gDriverSize);
    Put(" bytes, read with ");
    PutStatusName(ImageStatus);
    EndLine();
    Put("  debug-print protocol: ");
    PutDec(gFirmwareDebugPrint.Count);
    Put(" of the firmware set aside, recorder installed with ");
    PutStatusName(RecorderStatus);
    EndLine();
    if (gSavedPresent) {
      Put("  the variable was already stored (");
      PutDec(gSavedSize);
      Put(" bytes); it is put back at the end");
      EndLine();
    }
  } else {
    Put("SC CPUID eax=");
    PutHex(Eax, 8);
    EndLine();
    Put("SC IMAGE status=");
    PutHex(ImageStatus);
    Put(" size=");
    PutDec(gDriverSize);
    EndLine();
    Put("SC DBGPROTO firmware=");
    PutDec(gFirmwareDebugPrint.Count);
    Put(" status=");
    PutHex(RecorderStatus);
    EndLine();
    Put("SC PRESENT hook=");
    PutDec(gHooksAtStart.Count);
    Put(" heaplist=");
    PutDec(gHeapListsAtStart.Count);
    Put(" variable=");
    PutDec(gSavedPresent);
    EndLine();
  }

  if (!EFI_ERROR(ImageStatus) && !EFI_ERROR(RecorderStatus)) {
    for (const Scenario &S : kScenarios) {
      RunScenario(S);
    }
  }

  EFI_STATUS VariableRestore = RestoreVariable();
  EFI_STATUS RecorderRemove = RemoveRecorder();
  if (gReport) {
    Line("");
    Put("Restored: variable ");
    PutStatusName(VariableRestore);
    Put(", debug-print protocol ");
    PutStatusName(RecorderRemove);
    EndLine();
  } else {
    Put("SC RESTORE variable=");
    PutHex(VariableRestore);
    Put(" debugprint=");
    PutHex(RecorderRemove);
    EndLine();
  }
  Line("SETTINGS-CLIENT DONE");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
