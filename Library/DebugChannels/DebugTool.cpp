// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware debug tool channel. The tool marks DR2 with the port of its
// I/O breakpoint; arming sets MSR 0xC001100A bit 0, DR2, DR7 and CR4.DE, after
// which every 32-bit OUT to that port traps into the tool with the request in
// EDX, EAX and EBX. Text either goes over at once or is collected in the
// tool's shared buffer (handle 0xA014) and handed over a full area at a time.
#include "DebugChannels/DebugChannels.h"

#include "ErrorStop/ErrorStop.h"
#include "HeapList.h"
#include "Kit/Cpu.h"
#include "Kit/Memory.h"

#include "HeapList/HeapListLibrary.h"

BOOLEAN DebugToolIsSupportedWith(const DEBUG_CHANNEL_SETTINGS *Settings) {
  if (!Settings->DebugToolEnable) {
    return FALSE;
  }
  if (Settings->DebugToolForceOn) {
    return TRUE;
  }
  return ReadDr2() == DEBUG_TOOL_PORT;
}

BOOLEAN EFIAPI DebugToolIsSupported() { return DebugToolIsSupportedWith(&DEBUG_CHANNEL_BUILD_SETTINGS); }

BOOLEAN DebugToolIsArmed() {
  if ((ReadMsr(DEBUG_TOOL_MSR) & DEBUG_TOOL_MSR_ENABLE) == 0) {
    return FALSE;
  }
  if ((ReadDr7() & DEBUG_TOOL_DR7) != DEBUG_TOOL_DR7) {
    return FALSE;
  }
  return (ReadCr4() & CR4_DEBUGGING_EXTENSIONS) != 0;
}

VOID DebugToolInitializeWith(const DEBUG_CHANNEL_SETTINGS *Settings) {
  if (!DebugToolIsSupportedWith(Settings) || DebugToolIsArmed()) {
    return;
  }
  (VOID) OrMsr(DEBUG_TOOL_MSR, DEBUG_TOOL_MSR_ENABLE);
  WriteDr2(DEBUG_TOOL_PORT);
  // DR7 is replaced whole: any other breakpoint is switched off.
  WriteDr7(DEBUG_TOOL_DR7);
  WriteCr4(ReadCr4() | CR4_DEBUGGING_EXTENSIONS);
}

VOID EFIAPI DebugToolInitialize() { DebugToolInitializeWith(&DEBUG_CHANNEL_BUILD_SETTINGS); }

BOOLEAN FindDebugToolBuffer(UINT8 **Buffer, UINT16 *Capacity) {
  // DR3 is only a gate: a tool that set up no buffer leaves it 0.
  if (ReadDr3() == 0) {
    return FALSE;
  }
  LOCATE_BUFFER_PARAMS Params = {DEBUG_TOOL_BUFFER_HANDLE, 0, NULL};
  if (LocateHeapBuffer(&Params, NULL) != LOCATE_BUFFER_FOUND || Params.Buffer == NULL) {
    return FALSE;
  }
  UINT8 *Data = static_cast<UINT8 *>(Params.Buffer);
  // The buffer was laid out by an earlier boot phase and its Size is all we
  // know of its extent: a field is read only where Size covers it, and a
  // buffer whose data area does not fit behind the header, or has none, is
  // no tool buffer at all, so prints never run past the end of the copy.
  if (Params.Size < sizeof(UINT32) || ReadLe32(Data + DEBUG_TOOL_SIGNATURE_OFFSET) != DEBUG_TOOL_BUFFER_SIGNATURE) {
    return FALSE;
  }
  if (Params.Size < DEBUG_TOOL_CAPACITY_OFFSET + sizeof(UINT16)) {
    return FALSE;
  }
  const UINT16 Checked = ReadLe16(Data + DEBUG_TOOL_CAPACITY_OFFSET);
  if (Checked == 0 || Params.Size < DEBUG_TOOL_DATA_OFFSET + Checked) {
    return FALSE;
  }
  *Buffer = Data;
  if (Capacity != NULL) {
    *Capacity = Checked;
  }
  return TRUE;
}

BOOLEAN EFIAPI DebugToolGetFilter(UINT64 *Filter) {
  UINT8 *Buffer = NULL;
  if (FindDebugToolBuffer(&Buffer)) {
    *Filter = ReadLe64(Buffer + DEBUG_TOOL_FILTER_OFFSET);
  }
  return TRUE;
}

VOID DebugToolTrapWrite(const VOID *Text, UINTN Length) {
  // The request carries 32 bits of address and length only.
  TrapWrite32(DEBUG_TOOL_TRAP_TAG, static_cast<UINT32>(reinterpret_cast<UINTN>(Text)), static_cast<UINT32>(Length));
}

VOID DebugToolBufferedPrint(const UINT8 *Text, UINTN Length, UINT8 *Buffer, UINT16 Capacity) {
  if (Buffer == NULL || Text == NULL) {
    return;
  }
  // The first two bytes go to the mark port once per call. A text shorter
  // than that has nothing more to read: a missing byte goes as 0.
  UINT8 Mark[2] = {0, 0};
  for (UINTN Index = 0; Index < sizeof(Mark) && Index < Length; Index++) {
    Mark[Index] = Text[Index];
  }
  AccessIoWrite(ACCESS_WIDTH_16, DEBUG_TOOL_MARK_PORT, Mark, NULL);

  UINT8 *Data = Buffer + DEBUG_TOOL_DATA_OFFSET;
  for (UINTN Index = 0; Index < Length; Index++) {
    // A full area is handed over only when a further byte arrives, so text
    // stays in the buffer between prints where the tool can read it. Fill is
    // the tool's to change in a hand-over, so it is read afresh but bounded
    // by the Capacity checked when the buffer was found, never the field.
    UINT16 Fill = ReadLe16(Buffer + DEBUG_TOOL_FILL_OFFSET);
    if (Fill >= Capacity) {
      DebugToolTrapWrite(Data, Capacity);
      Fill = 0;
    }
    Data[Fill] = Text[Index];
    WriteLe16(Buffer + DEBUG_TOOL_FILL_OFFSET, static_cast<UINT16>(Fill + 1));
  }
}

VOID DebugToolPrintWith(const DEBUG_CHANNEL_SETTINGS *Settings, const UINT8 *Text, UINTN Length) {
  if (!DebugToolIsSupportedWith(Settings)) {
    return;
  }
  UINT8 *Buffer = NULL;
  UINT16 Capacity = 0;
  if (!FindDebugToolBuffer(&Buffer, &Capacity)) {
    DebugToolTrapWrite(Text, Length);
    return;
  }
  if (Buffer[DEBUG_TOOL_ENABLED_OFFSET] != DEBUG_TOOL_ON) {
    return;
  }
  if (Buffer[DEBUG_TOOL_BUFFERED_OFFSET] == DEBUG_TOOL_ON) {
    DebugToolBufferedPrint(Text, Length, Buffer, Capacity);
  } else {
    DebugToolTrapWrite(Text, Length);
  }
}

VOID EFIAPI DebugToolPrint(const UINT8 *Text, UINTN Length) {
  DebugToolPrintWith(&DEBUG_CHANNEL_BUILD_SETTINGS, Text, Length);
}

constexpr DEBUG_CHANNEL mDebugToolChannel = {
    DebugToolIsSupported,
    DebugToolInitialize,
    DebugToolGetFilter,
    DebugToolPrint,
};
