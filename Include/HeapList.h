// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * The shared buffer list: buffers handed over by an earlier boot phase in
 * GUID hand-off blocks, copied into pool nodes and shared between drivers
 * through HEAP_LIST_PROTOCOL. Other drivers walk the nodes, so every offset
 * here is fixed.
 */
#ifndef SETTINGS_HEAP_LIST_H_
#define SETTINGS_HEAP_LIST_H_

#include "SettingsLayout.h"

#define HEAP_BUFFER_HOB_GUID                                                       \
  {                                                                                \
    0xD97D161A, 0x16CD, 0x4ADA, { 0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C } \
  }
#define HEAP_LIST_PROTOCOL_GUID                                                    \
  {                                                                                \
    0xAF62673D, 0xDEDA, 0x43AE, { 0x8F, 0x03, 0x9C, 0x2D, 0x89, 0xFD, 0x78, 0xDA } \
  }

#define HEAP_SIGNATURE 0x50414548u /* "HEAP" */
#define HEAP_POOL_KIND_RUNTIME 8u
#define HEAP_STATE_LISTED 1u
#define HEAP_LIST_PROTOCOL_REVISION 1u

#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  UINT32 Handle;
  UINT32 Size;
  UINT8 PoolKind;
  UINT8 State;
  UINT8 Reserved[2];
} HEAP_BUFFER_HEADER;
#pragma pack(pop)
SETTINGS_STATIC_ASSERT(sizeof(HEAP_BUFFER_HEADER) == 16, HeapBufferHeaderSize);
SETTINGS_STATIC_ASSERT(offsetof(HEAP_BUFFER_HEADER, PoolKind) == 12, HeapBufferHeaderPoolKind);

/* A node is 32 + Size bytes: the data follows the header at once. */
typedef struct {
  LIST_ENTRY Link;
  HEAP_BUFFER_HEADER Header;
} HEAP_LIST_NODE;
SETTINGS_STATIC_ASSERT(sizeof(HEAP_LIST_NODE) == 32, HeapListNodeSize);
SETTINGS_STATIC_ASSERT(offsetof(HEAP_LIST_NODE, Header) == 16, HeapListNodeHeader);
#define HEAP_LIST_NODE_DATA(Node) ((UINT8 *)(Node) + sizeof(HEAP_LIST_NODE))

typedef struct {
  UINT64 Revision;
  LIST_ENTRY ListHead;
} HEAP_LIST_PROTOCOL;
SETTINGS_STATIC_ASSERT(sizeof(HEAP_LIST_PROTOCOL) == 24, HeapListProtocolSize);
SETTINGS_STATIC_ASSERT(offsetof(HEAP_LIST_PROTOCOL, ListHead) == 8, HeapListProtocolListHead);

typedef struct {
  UINT32 Handle; /* in */
  UINT32 Size;   /* out: the buffer's size, or 0 */
  VOID *Buffer;  /* out: the node's data, or NULL */
} LOCATE_BUFFER_PARAMS;
SETTINGS_STATIC_ASSERT(sizeof(LOCATE_BUFFER_PARAMS) == 16, LocateBufferParamsSize);

#define LOCATE_BUFFER_FOUND 0u
#define LOCATE_BUFFER_NOT_FOUND 2u

#endif
