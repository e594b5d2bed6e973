// SPDX-License-Identifier: BSD-2-Clause-Patent
// Doubly linked circular lists: an empty head points at itself, insertion at
// the tail links the entry just before the head.
#ifndef KIT_LIST_H_
#define KIT_LIST_H_

#include "Uefi.h"

#ifdef __cplusplus
LIST_ENTRY *InitializeListHead(LIST_ENTRY *Head);
LIST_ENTRY *InsertTailList(LIST_ENTRY *Head, LIST_ENTRY *Entry);
LIST_ENTRY *GetFirstNode(const LIST_ENTRY *Head);
LIST_ENTRY *GetNextNode(const LIST_ENTRY *Head, const LIST_ENTRY *Node);
// TRUE when Node is the head itself, that is the walk has come round.
BOOLEAN IsNull(const LIST_ENTRY *Head, const LIST_ENTRY *Node);
#endif

#endif
