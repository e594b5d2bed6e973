// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hook dispatch: CPUID is read on every call, nothing is remembered.
#include "HookDispatch.h"

#include "SettingsDriver.h"

// Routes a hook call to its handlers through two levels of tables. InvokeHook picks the top-level
// rows by processor signature, then the handler rows by signature and HookId, and hands each
// handler the shared mSettingsRecord.
const HOOK_HANDLER_ENTRY mCommonHookHandlers[] = {
    {ANY_FAMILY, 0, OptionTableHook, HOOK_ID_OPTION_TABLE},
    {0, 0, NULL, 0},
};

// Both signatures share this table, so the signature in each row matters: without that second
// check one call would run FamilyTokensHook twice.
const HOOK_HANDLER_ENTRY mFamilyHookHandlers[] = {
    {PROCESSOR_SIGNATURE_A, 0, FamilyTokensHook, HOOK_ID_FAMILY_TOKENS},
    {PROCESSOR_SIGNATURE_B, 0, FamilyTokensHook, HOOK_ID_FAMILY_TOKENS},
    {0, 0, NULL, 0},
};

const HOOK_FAMILY_ENTRY mHookFamilyTable[] = {
    {ANY_FAMILY, 0, mCommonHookHandlers},
    {PROCESSOR_SIGNATURE_A, 0, mFamilyHookHandlers},
    {PROCESSOR_SIGNATURE_B, 0, mFamilyHookHandlers},
    {0, 0, NULL},
};

const SETTINGS_HOOK_PROTOCOL mSettingsHookProtocol = {InvokeHook};

static BOOLEAN FamilyMatches(UINT64 Family, UINT64 Signature) { return Family == Signature || Family == ANY_FAMILY; }

EFI_STATUS EFIAPI InvokeHook(SETTINGS_HOOK_PROTOCOL *This, HOOK_DATA *HookData, UINT64 HookId) {
  const UINT64 Signature = ProcessorSignature();
  for (const HOOK_FAMILY_ENTRY *Family = mHookFamilyTable; Family->Handlers != NULL; Family++) {
    if (!FamilyMatches(Family->Family, Signature)) {
      continue;
    }
    for (const HOOK_HANDLER_ENTRY *Row = Family->Handlers; Row->Handler != NULL; Row++) {
      if (Row->HookId == HookId && FamilyMatches(Row->Family, Signature)) {
        Row->Handler(This, HookData, mSettingsRecord);
      }
    }
  }
  // Also the result when no row matched HookId.
  return EFI_SUCCESS;
}
