// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * What the parts of the test client share: the firmware tables, the mode, the
 * driver image read from disk, loading it, finding and removing the protocol
 * instances a load published, the stored settings variable, the option
 * table, the memory map, and the one output form: "SC ..." lines, which the
 * runner both checks and renders as sentences for people.
 */
#ifndef SETTINGS_CLIENT_CLIENT_H_
#define SETTINGS_CLIENT_CLIENT_H_

#include "ClientUefi.h"
#include "Console.h"
#include "HeapList.h"
#include "SettingsHook.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
// The processor runs a signature the driver supports.
extern BOOLEAN gSupported;

extern EFI_GUID gLoadedImageGuid;
extern EFI_GUID gDevicePathGuid;
extern EFI_GUID gFileSystemGuid;
extern EFI_GUID gHookGuid;
extern EFI_GUID gHeapListGuid;
extern EFI_GUID gVariableGuid;
extern CHAR16 gVariableName[];

constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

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

VOID FindInstances(EFI_GUID *Guid, InstanceSet *Out);
// The instances present now that were not in Before.
VOID FindNewInstances(EFI_GUID *Guid, const InstanceSet &Before, InstanceSet *Out);
// Uninstalls every instance that is not in Before; the first failing status,
// or EFI_SUCCESS.
EFI_STATUS RemoveNewInstances(EFI_GUID *Guid, const InstanceSet &Before, UINT32 *Removed);

// What the firmware had when the client started; loads are counted against it.
extern InstanceSet gHooksAtStart;
extern InstanceSet gHeapListsAtStart;

// ---------------------------------------------------------------------------
// Loading the driver image (read from disk at start) once.

extern UINT8 *gDriverImage;
extern UINTN gDriverSize;

struct LoadResult {
  EFI_STATUS Load;
  EFI_STATUS Start;
  EFI_HANDLE Image;
  InstanceSet Hooks;      // hook instances not there at the client's start
  InstanceSet HeapLists;  // shared list instances not there at the start
};

// LoadImage and StartImage of the driver image; clears the message recorder
// first.
LoadResult LoadDriver();

struct CleanResult {
  EFI_STATUS Hook;
  EFI_STATUS HeapList;
  UINT32 Removed;
};

// Uninstalls the hook and shared list instances the loads published, so that
// the next load is found afresh.
CleanResult RemoveLoadProtocols();

// Clears the messages the recorder holds.
VOID ResetRecorder();

// ---------------------------------------------------------------------------
// The stored settings variable.

// A fixed sequence the runner recomputes: a 32-bit LCG
// (state = state * 1103515245 + 12345) seeded with Seed, each byte being
// bits 23..16 of the state after a step.
VOID FillSequence(UINT8 *Data, UINT32 Size, UINT32 Seed);
// Size 0 deletes the variable.
EFI_STATUS StoreSettingsVariable(const UINT8 *Data, UINT32 Size);

// ---------------------------------------------------------------------------
// The option table.

constexpr UINT32 kTableGuard = 197;  // bytes behind the largest capacity offered
extern UINT8 gTable[OPTION_TABLE_CAPACITY + kTableGuard];

struct TableSummary {
  BOOLEAN Valid;
  UINT32 Problem;  // byte offset where decoding stopped
  UINT32 Entries;
  UINT32 PerWidth[4];
  UINT32 EndAt;
};

// Rebuilds record bytes 33..638 into gDecodedRecord from an exported table.
TableSummary DecodeTable(const UINT8 *Table, UINT32 Size);
extern UINT8 gDecodedRecord[SETTINGS_USED_LENGTH];

// "SC TBL" lines of the table's first Size bytes, for the runner.
VOID DumpTable(const UINT8 *Table, UINT32 Size);

// ---------------------------------------------------------------------------
// The memory map.

// Bytes of free (conventional) memory; 0 and an error status when the map
// cannot be read.
UINT64 FreeMemoryBytes(EFI_STATUS *Status);
// The memory type of the region holding Address; 0xFFFFFFFF when none does.
UINT32 MemoryTypeAt(UINT64 Address);

// ---------------------------------------------------------------------------
// Output: the one emitter. Every line is "SC <KIND>" and then " key=value"
// fields whose values hold no space; a check fills its result record first
// and then writes it as one line. Lines outside a test block describe the
// boot itself.

VOID Line(const char *Text);
VOID PutHexDigits(UINT64 Value, UINT32 Width, char Pad, BOOLEAN Upper);
// Printable ASCII as it is; backslash, space and every other byte escaped
// (\\, \n, \r, \t, \xNN), so that a value never holds a space.
VOID PutEscaped(char C);
// Bytes as hex digits, no spaces.
VOID PutBytes(const UINT8 *Data, UINT32 Length);

// "SC TEST <Name> BEGIN title=<Title, escaped>" / "SC TEST <Name> END". The
// runner's report shows the title above the block's lines.
VOID BeginTest(const char *Name, const char *Title);
VOID EndTest(const char *Name);
// Starts a line "SC <Kind>".
VOID Tag(const char *Kind);
// " <Key>=0x<hex>" and " <Key>=<decimal>".
VOID Field(const char *Key, UINT64 Value);
VOID FieldDec(const char *Key, UINT64 Value);
// " <Key>=<Text, escaped>".
VOID FieldText(const char *Key, const char *Text);
// " <Key>=<hex digits>", "-" for none.
VOID FieldBytes(const char *Key, const UINT8 *Data, UINT32 Length);

// The records several checks share, each as one line: <Kind> step=<Step>
// load= start= hooks= heaplists=, and CLEAN hook= heaplist= removed=.
VOID EmitLoad(const char *Kind, const char *Step, const LoadResult &Loaded);
VOID EmitClean(const CleanResult &Clean);

// ---------------------------------------------------------------------------
// The debug-print recorder: level, format text and one argument slot per
// conversion of every message the driver prints.

// Makes the recorder the one debug-print protocol the driver finds; a
// protocol the firmware has is set aside. FirmwareCount: how many.
EFI_STATUS InstallRecorder(UINT32 *FirmwareCount);
// Takes the recorder away and gives the firmware's protocols back.
EFI_STATUS RemoveRecorder();
// MSGS, then MSG and FMT lines for every message kept since the last reset.
VOID EmitMessages();

// ---------------------------------------------------------------------------
// The stored-variable scenarios, each a test block.

VOID RunScenarios();

// ---------------------------------------------------------------------------
// The checks beyond the stored-variable scenarios, each in its own file.

VOID RunDebugRegisterTest();
VOID RunSharedListTest();
VOID RunFamilyTokenTest();
VOID RunSoakTest();
// Registers the driver with the boot manager and stores the record the next
// boot must load; the caller then restarts the machine.
VOID PrepareBootManagerRestart();
// On the boot after that: what the boot manager loaded, then the cleanup.
VOID RunBootManagerCheck();

#endif
