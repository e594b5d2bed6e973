// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hook dispatcher and its two-level tables, keyed by processor
// signature and hook identifier.
#ifndef SETTINGS_HOOK_DISPATCH_H_
#define SETTINGS_HOOK_DISPATCH_H_

#include "Kit/Uefi.h"
#include "SettingsHook.h"

// Matches every processor signature in a table row.
constexpr UINT64 ANY_FAMILY = 0xFFFFFFFFull;

// The result of a handler is discarded by the dispatcher.
typedef BOOLEAN(EFIAPI *HOOK_HANDLER)(SETTINGS_HOOK_PROTOCOL *This, HOOK_DATA *HookData, SETTINGS_RECORD *Settings);

struct HOOK_HANDLER_ENTRY {
  UINT64 Family;
  UINT64 Reserved;
  HOOK_HANDLER Handler;  // NULL ends a handler table
  UINT64 HookId;
};

struct HOOK_FAMILY_ENTRY {
  UINT64 Family;
  UINT64 Reserved;
  const HOOK_HANDLER_ENTRY *Handlers;  // NULL ends the top-level table
};

extern const HOOK_FAMILY_ENTRY mHookFamilyTable[];
extern const HOOK_HANDLER_ENTRY mCommonHookHandlers[];
extern const HOOK_HANDLER_ENTRY mFamilyHookHandlers[];

// Runs every handler whose rows match the running processor and HookId, with
// the driver's record; always EFI_SUCCESS. This and HookData pass through.
EFI_STATUS EFIAPI InvokeHook(SETTINGS_HOOK_PROTOCOL *This, HOOK_DATA *HookData, UINT64 HookId);

extern const SETTINGS_HOOK_PROTOCOL mSettingsHookProtocol;

// The handlers.
BOOLEAN EFIAPI OptionTableHook(SETTINGS_HOOK_PROTOCOL *This, HOOK_DATA *HookData, SETTINGS_RECORD *Settings);
// FALSE, with no token read or written, when the PCD protocol is absent or
// its database does not hold the four tokens with the sizes the hook uses.
BOOLEAN EFIAPI FamilyTokensHook(SETTINGS_HOOK_PROTOCOL *This, HOOK_DATA *HookData, SETTINGS_RECORD *Settings);

#endif
