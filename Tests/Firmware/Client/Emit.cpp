// SPDX-License-Identifier: BSD-2-Clause-Patent
// See Client.h: the client's own kinds of line.
#include "Client.h"

// Builds the client's "SC" lines piece by piece in the console's line buffer; Tag leaves its line
// open, so the caller adds the fields and must finish with EndLine.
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

// The extra prefix argument selects another overload, so this does not call itself.
VOID DumpTable(const UINT8 *Table, UINT32 Size) { DumpTable("SC TBL", Table, Size); }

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
