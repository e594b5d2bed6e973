// SPDX-License-Identifier: BSD-2-Clause-Patent
// The few C library routines the compiler itself emits calls to (block
// copies, zeroing of locals, comparisons), for an image that links no
// library. String instructions do the work: there is no loop an optimiser
// could recognise and turn back into a call of the routine it sits in.
#include <stddef.h>

#include "Kit/Base.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *Out = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  return Out;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To <= From || To >= From + Length) {
    // Nothing of the source is overwritten before it is read.
    __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  } else if (Length != 0) {
    // The destination starts inside the source: copy from the last byte down.
    // The direction flag is clear on entry by convention and is left clear.
    To += Length - 1;
    From += Length - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory", "cc");
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *Out = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(static_cast<UINT8>(Value)) : "memory");
  return Out;
}

int memcmp(const void *Left, const void *Right, size_t Length) {
  if (Length == 0) {
    return 0;
  }
  const UINT8 *A = static_cast<const UINT8 *>(Left);
  const UINT8 *B = static_cast<const UINT8 *>(Right);
  // Stops one past the first differing byte, or one past the end.
  __asm__ __volatile__("repe cmpsb" : "+S"(A), "+D"(B), "+c"(Length) : : "memory", "cc");
  return static_cast<int>(A[-1]) - static_cast<int>(B[-1]);
}

}  // extern "C"
