// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's doubly linked lists.
#include <vector>

#include "KitFixture.h"
#include "Kit/List.h"

namespace {

// Builds a ring from an empty head and three tail insertions, then checks it in both directions.
// The forward walk ends when IsNull meets the head again, and the BackLink checks cover the way
// back. An empty list is a head linked to itself.
TEST_F(KitTest, ListHeadEmptyThenTailInsertionKeepsOrderAndLinks) {
  LIST_ENTRY Head, A, B, C;
  EXPECT_EQ(InitializeListHead(&Head), &Head);
  EXPECT_EQ(Head.ForwardLink, &Head);
  EXPECT_EQ(Head.BackLink, &Head);
  EXPECT_TRUE(IsNull(&Head, GetFirstNode(&Head)));

  InsertTailList(&Head, &A);
  InsertTailList(&Head, &B);
  InsertTailList(&Head, &C);

  std::vector<LIST_ENTRY *> Forward;
  for (LIST_ENTRY *N = GetFirstNode(&Head); !IsNull(&Head, N); N = GetNextNode(&Head, N)) {
    Forward.push_back(N);
  }
  EXPECT_EQ(Forward, (std::vector<LIST_ENTRY *>{&A, &B, &C}));
  EXPECT_EQ(Head.BackLink, &C);
  EXPECT_EQ(C.ForwardLink, &Head);
  EXPECT_EQ(C.BackLink, &B);
  EXPECT_EQ(B.BackLink, &A);
  EXPECT_EQ(A.BackLink, &Head);
  EXPECT_FALSE(IsNull(&Head, &A));
}

}  // namespace
