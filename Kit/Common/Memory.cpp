// Memory copy, fill and GUID comparison. The compiler's own memcpy/memset/
// memmove come from the image backend, or from the C library on the host.
#include "Kit/Memory.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (Length == 0 || To == From) {
    return Destination;
  }
  // Copy downwards when the destination starts inside the source, so that
  // no byte is overwritten before it is read.
  if (To > From && To < From + Length) {
    for (UINTN Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
  } else {
    for (UINTN Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    To[Index] = Value;
  }
  return Buffer;
}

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
