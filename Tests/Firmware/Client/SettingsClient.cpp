/*
 * Firmware test client: an EFI application started from the shell that loads
 * the settings driver image from its own disk, once per stored-variable
 * scenario and then for the checks of the other files (debug registers,
 * shared buffer list, family hook, many loads), and reports what the driver
 * did.
 *
 * Consumes: loaded image, simple file system, device path, the settings hook
 * protocol and the shared buffer list protocol, the configuration database
 * protocol (replaced for a while), variable, memory map and reset services.
 * Produces, while it runs: its own debug-print protocol, which records every
 * message the driver prints.
 *
 * Arguments (any order): "report" prints a readable account instead of the
 * terse "SC ..." lines the runner checks; "restart" registers the driver with
 * the boot manager at the end and restarts the machine instead of shutting it
 * down; "bootcheck" runs only the check of the boot after such a restart;
 * "osprep" only registers the driver, stores the record of "restart" (or
 * deletes the variable, with "novariable") and returns to the shell, for a
 * boot of Linux that changes the record before the "bootcheck" boot.
 * Every run ends with "SETTINGS-CLIENT DONE".
 */
#include "Client.h"

namespace {

EFI_GUID gDebugPrintGuid = DEBUG_PRINT_PROTOCOL_GUID;
CHAR16 gDriverFileName[] = u"SettingsDxe.efi";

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

InstanceSet gFirmwareDebugPrint;
EFI_HANDLE gRecorderHandle;

// ---------------------------------------------------------------------------
// Output helpers.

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

UINT8 gFirstRecord[SETTINGS_USED_LENGTH];
BOOLEAN gHaveFirstRecord;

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
    return StoreSettingsVariable(nullptr, 0);
  }
  FillSequence(gVariableData, S.Size, S.Size);
  return StoreSettingsVariable(gVariableData, S.Size);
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

  LoadResult Loaded = LoadDriver();
  EFI_STATUS LoadStatus = Loaded.Load;
  EFI_STATUS StartStatus = Loaded.Start;
  const InstanceSet &Hooks = Loaded.Hooks;
  const InstanceSet &HeapLists = Loaded.HeapLists;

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
      DumpTable(gTable, OPTION_TABLE_CAPACITY);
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
  CleanResult Clean = RemoveLoadProtocols();
  EFI_STATUS HookClean = Clean.Hook;
  EFI_STATUS HeapClean = Clean.HeapList;
  if (!gReport) {
    Put("SC CLEAN hook=");
    PutHex(HookClean);
    Put(" heaplist=");
    PutHex(HeapClean);
    Put(" removed=");
    PutDec(Clean.Removed);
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

// TRUE when the shell's command line holds Word.
BOOLEAN HasArgument(const char *Word) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded))) ||
      Loaded->LoadOptions == nullptr) {
    return FALSE;
  }
  const CHAR16 *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  UINT32 Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  const UINT32 WordLength = static_cast<UINT32>(AsciiLength(Word));
  for (UINT32 Start = 0; Start + WordLength <= Count; Start++) {
    UINT32 Matched = 0;
    while (Matched < WordLength && Options[Start + Matched] == static_cast<CHAR16>(Word[Matched])) {
      Matched++;
    }
    if (Matched == WordLength) {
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

VOID ResetRecorder() {
  gMessageCount = 0;
  gMessagesLost = 0;
}

extern "C" EFI_STATUS EFIAPI ClientEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  ConsoleInit(SystemTable);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gReport = HasArgument("report");
  const BOOLEAN Restart = HasArgument("restart");
  const BOOLEAN BootCheck = HasArgument("bootcheck");

  UINT32 Eax = CpuidEax(0x80000001u);
  UINT32 Signature = Eax & PROCESSOR_SIGNATURE_MASK;
  BOOLEAN Supported = (Signature == PROCESSOR_SIGNATURE_A || Signature == PROCESSOR_SIGNATURE_B) ? TRUE : FALSE;
  gSupported = Supported;
  EndLine();
  Put("SETTINGS-CLIENT START mode=");
  Put(gReport ? "report" : "check");
  if (BootCheck) {
    Put(" phase=bootcheck");
  }
  EndLine();

  if (BootCheck) {
    // What the boot manager loaded before the shell is all there is to see.
    FindInstances(&gHookGuid, &gHooksAtStart);
    FindInstances(&gHeapListGuid, &gHeapListsAtStart);
    RunBootManagerCheck();
    Line("SETTINGS-CLIENT DONE");
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }

  if (HasArgument("osprep")) {
    // The OS round trip: the driver is registered for the next boot and the
    // shell goes on to start Linux, which changes the stored record.
    PrepareBootManagerRestart();
    if (HasArgument("novariable")) {
      StoreSettingsVariable(nullptr, 0);
    }
    Line("SETTINGS-CLIENT DONE");
    return EFI_SUCCESS;
  }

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
    RunDebugRegisterTest();
    RunSharedListTest();
    RunFamilyTokenTest();
    RunSoakTest();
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
  if (Restart) {
    PrepareBootManagerRestart();
  }
  Line("SETTINGS-CLIENT DONE");
  // A warm restart keeps the variable store: the boot manager reads the
  // driver option from it on the next boot.
  gRT->ResetSystem(Restart ? EfiResetWarm : EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
