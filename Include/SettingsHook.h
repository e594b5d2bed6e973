// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * SETTINGS_HOOK_PROTOCOL: processor-initialisation code calls InvokeHook at
 * fixed hook points; the driver runs the handlers its tables name for the
 * running processor's signature and the hook identifier. The result is always
 * EFI_SUCCESS; handlers report through the hook data.
 */
#ifndef SETTINGS_HOOK_H_
#define SETTINGS_HOOK_H_

#include "SettingsRecord.h"
#include "OptionTable.h"

#define SETTINGS_HOOK_PROTOCOL_GUID                                                \
  {                                                                                \
    0x0ECAD4A0, 0x75E9, 0x46D7, { 0xA3, 0xA6, 0x81, 0xFE, 0x17, 0x3F, 0x2E, 0xCA } \
  }

/* Hook identifiers are 64-bit; the upper 32 bits of these are zero. */
#define HOOK_ID_OPTION_TABLE 0xFFFFFFFEull
#define HOOK_ID_FAMILY_TOKENS 0xD0000002ull

/* Processor signatures: CPUID 0x80000001 EAX AND PROCESSOR_SIGNATURE_MASK. */
#define PROCESSOR_SIGNATURE_MASK 0x0FFF0F00u
#define PROCESSOR_SIGNATURE_A 0x00830F00u
#define PROCESSOR_SIGNATURE_B 0x00870F00u

/*
 * The caller's hook data. Its layout is the callers'; the driver reads only
 * Params, at byte 8. For HOOK_ID_OPTION_TABLE it points to an
 * OPTION_TABLE_REQUEST.
 */
typedef struct {
  UINT64 CallerData;
  VOID *Params;
} HOOK_DATA;
SETTINGS_STATIC_ASSERT(offsetof(HOOK_DATA, Params) == 8, HookDataParams);
SETTINGS_STATIC_ASSERT(sizeof(HOOK_DATA) == 16, HookDataSize);

typedef struct SETTINGS_HOOK_PROTOCOL SETTINGS_HOOK_PROTOCOL;
typedef EFI_STATUS(EFIAPI *SETTINGS_INVOKE_HOOK)(SETTINGS_HOOK_PROTOCOL *This, HOOK_DATA *HookData, UINT64 HookId);
struct SETTINGS_HOOK_PROTOCOL {
  SETTINGS_INVOKE_HOOK InvokeHook;
};
SETTINGS_STATIC_ASSERT(sizeof(SETTINGS_HOOK_PROTOCOL) == 8, SettingsHookProtocolSize);
SETTINGS_STATIC_ASSERT(offsetof(SETTINGS_HOOK_PROTOCOL, InvokeHook) == 0, SettingsHookInvokeHook);

#endif
