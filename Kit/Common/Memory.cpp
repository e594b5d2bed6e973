// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory copy, fill and GUID comparison. The compiler's own memcpy/memset/
// memmove come from the image backend, or from the C library on the host.
#include "Kit/Memory.h"

// The compiler's routines, declared here as the C library does: the image
// backend's are one string instruction each, where a byte loop costs four
// instructions a byte (a record cleared and copied is thousands of them).
extern "C" void *memmove(void *Destination, const void *Source, size_t Length);
extern "C" void *memset(void *Buffer, int Value, size_t Length);

// memmove copies downwards when the destination starts inside the source,
// so that no byte is overwritten before it is read.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) { return memmove(Destination, Source, Length); }

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { return memset(Buffer, Value, Length); }

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

// A GUID is 16 bytes, compared as bytes so that either may be unaligned.
BOOLEAN CompareGuid(const VOID *Guid1, const VOID *Guid2) {
  const UINT8 *A = static_cast<const UINT8 *>(Guid1);
  const UINT8 *B = static_cast<const UINT8 *>(Guid2);
  for (UINTN Index = 0; Index < 16; ++Index) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
