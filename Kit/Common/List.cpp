// SPDX-License-Identifier: BSD-2-Clause-Patent
// Doubly linked circular lists.
#include "Kit/List.h"

// Keeps entries in a ring closed through the head, so insertion needs no empty case; the head must
// be initialised first.
LIST_ENTRY *InitializeListHead(LIST_ENTRY *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
  return Head;
}

LIST_ENTRY *InsertTailList(LIST_ENTRY *Head, LIST_ENTRY *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  // Must come before Head->BackLink changes: it still names the old last entry, or Head when
  // empty.
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
  return Head;
}

LIST_ENTRY *GetFirstNode(const LIST_ENTRY *Head) { return Head->ForwardLink; }

LIST_ENTRY *GetNextNode(const LIST_ENTRY *Head, const LIST_ENTRY *Node) {
  (void)Head;
  return Node->ForwardLink;
}

BOOLEAN IsNull(const LIST_ENTRY *Head, const LIST_ENTRY *Node) { return Node == Head ? TRUE : FALSE; }
