// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * What the parts of the test client share beyond the boot clients' library
 * (Tests/Common/UefiClient): the mode, the driver image read from disk,
 * loading it, removing the protocol instances a load published, the option
 * table buffer, the memory map, and the one output form: "SC ..." lines,
 * which the runner both checks and renders as sentences for people.
 */
#ifndef SETTINGS_CLIENT_CLIENT_H_
#define SETTINGS_CLIENT_CLIENT_H_

// The public records take their type names from the kit, included first.
#include "UefiClient/Console.h"
#include "UefiClient/DevicePath.h"
#include "UefiClient/Disk.h"
#include "UefiClient/Protocols.h"
#include "UefiClient/Settings.h"
#include "HeapList.h"

// The processor runs a signature the driver supports.
extern BOOLEAN gSupported;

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
// The option table.

constexpr UINT32 kTableGuard = 197;  // bytes behind the largest capacity offered
extern UINT8 gTable[platform::kOptionTableCapacity + kTableGuard];

// ---------------------------------------------------------------------------
// The memory map.

// Bytes of free (conventional) memory; 0 and an error status when the map
// cannot be read.
UINT64 FreeMemoryBytes(EFI_STATUS *Status);
// The memory type of the region holding Address; 0xFFFFFFFF when none does.
UINT32 MemoryTypeAt(UINT64 Address);

// ---------------------------------------------------------------------------
// Output: the one emitter. Every line is "SC <KIND>" and then " key=value"
// fields (UefiClient/Console.h) whose values hold no space; a check fills its
// result record first and then writes it as one line. Lines outside a test
// block describe the boot itself.

// "SC TEST <Name> BEGIN title=<Title, escaped>" / "SC TEST <Name> END". The
// runner's report shows the title above the block's lines.
VOID BeginTest(const char *Name, const char *Title);
VOID EndTest(const char *Name);
// Starts a line "SC <Kind>".
VOID Tag(const char *Kind);
// "SC TBL" lines of the table's first Size bytes, for the runner.
VOID DumpTable(const UINT8 *Table, UINT32 Size);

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
