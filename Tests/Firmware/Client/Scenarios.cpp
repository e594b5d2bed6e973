// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stored-variable scenarios: what the variable holds before a load (the
// content a fixed sequence the runner recomputes), then what the load did:
// statuses, protocol instances, messages, and five option-table calls
// through the hook protocol on a buffer filled with 0xFF (the first a size
// query with no buffer).
#include "Client.h"

namespace {

struct Scenario {
  const char *Name;
  const char *Title;
  BOOLEAN Present;
  UINT32 Size;
};

constexpr Scenario kScenarios[] = {
    {"scenario-absent", "Scenario absent: no stored variable", FALSE, 0},
    {"scenario-size1662", "Scenario size1662: stored variable of 1662 bytes (one short)", TRUE, 1662},
    {"scenario-size1664", "Scenario size1664: stored variable of 1664 bytes (one over)", TRUE, 1664},
    {"scenario-size1663", "Scenario size1663: stored variable of 1663 bytes (the record size)", TRUE, 1663},
};

constexpr UINT32 kMaxVariableSize = 4096;
UINT8 gVariableData[kMaxVariableSize];

struct HookCall {
  UINT64 HookId;
  UINT32 CapacityIn;
  BOOLEAN WithBuffer;
  EFI_STATUS Status;
  UINT32 CapacityOut;
  UINT32 ChangedInside;  // bytes below CapacityIn that are no longer 0xFF
  UINT32 ChangedBeyond;  // bytes from CapacityIn on that are no longer 0xFF
  BOOLEAN Intact;        // hook data and request as the client left them
};

HookCall CallHook(SETTINGS_HOOK_PROTOCOL *Hook, UINT64 HookId, UINT32 Capacity, BOOLEAN WithBuffer = TRUE) {
  HookCall Call = {};
  Call.HookId = HookId;
  Call.CapacityIn = Capacity;
  Call.WithBuffer = WithBuffer;
  FillBytes(gTable, sizeof(gTable), 0xFF);
  UINT8 *const Buffer = WithBuffer ? gTable : nullptr;
  UINT32 BufferSize = Capacity;
  OPTION_TABLE_REQUEST Request = {Buffer, &BufferSize};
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
  Call.Intact = (Data.CallerData == 0x544E45494C43ull && Data.Params == &Request && Request.Buffer == Buffer &&
                 Request.BufferSize == &BufferSize)
                    ? TRUE
                    : FALSE;
  return Call;
}

VOID EmitHookCall(const HookCall &Call) {
  Tag("CALL");
  Field("hook", Call.HookId);
  FieldDec("cap-in", Call.CapacityIn);
  FieldDec("buffer", Call.WithBuffer);
  Field("status", Call.Status);
  FieldDec("cap-out", Call.CapacityOut);
  FieldDec("changed", Call.ChangedInside);
  FieldDec("beyond", Call.ChangedBeyond);
  FieldDec("intact", Call.Intact);
  EndLine();
}

// The size the firmware now reports for the variable, 0 when it has none.
UINTN StoredVariableSize() {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(gVariableName, &gVariableGuid, nullptr, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL ? Size : 0;
}

VOID RunScenario(const Scenario &S) {
  BeginTest(S.Name, S.Title);
  EFI_STATUS SetStatus = EFI_SUCCESS;
  if (S.Present) {
    FillSequence(gVariableData, S.Size, S.Size);
    SetStatus = StoreSettingsVariable(gVariableData, S.Size);
  } else {
    SetStatus = StoreSettingsVariable(nullptr, 0);
  }
  Tag("VAR");
  FieldDec("present", S.Present);
  FieldDec("size", S.Size);
  Field("status", SetStatus);
  FieldDec("stored", StoredVariableSize());
  EndLine();

  LoadResult Loaded = LoadDriver();
  EmitLoad("LOAD", "scenario", Loaded);
  EmitMessages();

  if (Loaded.Hooks.Count != 0) {
    SETTINGS_HOOK_PROTOCOL *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(Loaded.Hooks.Items[0].Interface);
    // A size query needs no buffer.
    EmitHookCall(CallHook(Hook, platform::kHookIdOptionTable, 0, FALSE));
    EmitHookCall(CallHook(Hook, platform::kHookIdOptionTable, platform::kOptionTableCapacity - 1));
    EmitHookCall(CallHook(Hook, platform::kHookIdOptionTable, platform::kOptionTableCapacity));
    DumpTable(gTable, platform::kOptionTableCapacity);
    // Identifiers no table row answers: nothing may run.
    static constexpr UINT64 kIdleHooks[] = {0, 0xFFFFFFFFFFFFFFFEull};
    for (UINT64 HookId : kIdleHooks) {
      EmitHookCall(CallHook(Hook, HookId, platform::kOptionTableCapacity));
    }
  }

  // Take away what this load published, so that the next load is found
  // afresh and builds its own shared list.
  EmitClean(RemoveLoadProtocols());
  EndTest(S.Name);
}

}  // namespace

VOID RunScenarios() {
  for (const Scenario &S : kScenarios) {
    RunScenario(S);
  }
}
