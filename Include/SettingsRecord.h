// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The processor settings record that a setup front end keeps in the UEFI
 * variable "UlxSetupRqw": a 32-byte header, one unnumbered byte and the
 * fields of options 0 to 485 packed in id order, in 1663 bytes, little-endian.
 * Plain C99; the standard UEFI type names come from the includer's toolkit.
 */
#ifndef SETTINGS_RECORD_H_
#define SETTINGS_RECORD_H_

#include "SettingsLayout.h"

#define SETTINGS_VARIABLE_GUID                                                     \
  {                                                                                \
    0x3A997502, 0x647A, 0x4C82, { 0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47 } \
  }
/* UTF-16 name of the variable, 11 characters and the terminating null. */
#define SETTINGS_VARIABLE_NAME_CHARS \
  { 'U', 'l', 'x', 'S', 'e', 't', 'u', 'p', 'R', 'q', 'w', 0 }

#define SETTINGS_RECORD_SIZE 1663
#define SETTINGS_HEADER_SIZE 32
#define SETTINGS_USED_LENGTH 639
#define SETTINGS_OPTIONS_OFFSET 33
#define SETTINGS_OPTION_COUNT 486
#define SETTINGS_DEFAULTS_ID 0x41E78B2Bu
#define SETTINGS_STAMP_ID 0x52178B22u

#pragma pack(push, 1)
typedef struct {
  UINT32 LayoutId;
  UINT32 UsedLength;
  UINT8 HeaderRest[24];
  UINT8 Unnumbered;
  UINT8 Options[SETTINGS_USED_LENGTH - SETTINGS_OPTIONS_OFFSET];
  UINT8 Tail[SETTINGS_RECORD_SIZE - SETTINGS_USED_LENGTH];
} SETTINGS_RECORD;
#pragma pack(pop)

SETTINGS_STATIC_ASSERT(sizeof(SETTINGS_RECORD) == SETTINGS_RECORD_SIZE, SettingsRecordSize);
SETTINGS_STATIC_ASSERT(offsetof(SETTINGS_RECORD, UsedLength) == 4, SettingsRecordUsedLength);
SETTINGS_STATIC_ASSERT(offsetof(SETTINGS_RECORD, Unnumbered) == 32, SettingsRecordUnnumbered);
SETTINGS_STATIC_ASSERT(offsetof(SETTINGS_RECORD, Options) == SETTINGS_OPTIONS_OFFSET, SettingsRecordOptions);
SETTINGS_STATIC_ASSERT(offsetof(SETTINGS_RECORD, Tail) == SETTINGS_USED_LENGTH, SettingsRecordTail);

#endif
