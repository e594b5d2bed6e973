// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The "$INV" option table that the hook protocol exports: a 32-byte header
 * (signature, version, 24 bytes left as the caller's buffer held them), then
 * entries of option id (UINT16), type byte (width code in bits 0-1) and
 * value, ended by the UINT16 0xFFFF. Nothing in it is aligned.
 */
#ifndef SETTINGS_OPTION_TABLE_H_
#define SETTINGS_OPTION_TABLE_H_

#include "SettingsLayout.h"

#define OPTION_TABLE_SIGNATURE 0x564E4924u /* "$INV" */
#define OPTION_TABLE_VERSION 1u
#define OPTION_TABLE_HEADER_SIZE 32u
#define OPTION_TABLE_DATA_SIZE 2075u
/* The capacity a caller must offer; 9 bytes more than the table written. */
#define OPTION_TABLE_CAPACITY (OPTION_TABLE_DATA_SIZE + OPTION_TABLE_HEADER_SIZE)
#define OPTION_TABLE_WRITTEN_SIZE 2098u
#define OPTION_TABLE_END 0xFFFFu

#define OPTION_WIDTH_8 0u
#define OPTION_WIDTH_16 1u
#define OPTION_WIDTH_32 2u
#define OPTION_WIDTH_64 3u
#define OPTION_TYPE_WIDTH_MASK 0x03u

/* Entry layout: id at +0, type at +2, value at +3. */
#define OPTION_ENTRY_TYPE_OFFSET 2u
#define OPTION_ENTRY_VALUE_OFFSET 3u

/* What HOOK_DATA.Params points to for the option table hook. */
typedef struct {
  UINT8 *Buffer;
  /* in: capacity of Buffer; out: raised to OPTION_TABLE_CAPACITY when smaller */
  UINT32 *BufferSize;
} OPTION_TABLE_REQUEST;

SETTINGS_STATIC_ASSERT(sizeof(OPTION_TABLE_REQUEST) == 16, OptionTableRequestSize);
SETTINGS_STATIC_ASSERT(offsetof(OPTION_TABLE_REQUEST, BufferSize) == 8, OptionTableRequestBufferSize);

#endif
