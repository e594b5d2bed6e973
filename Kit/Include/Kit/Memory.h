// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory copy, fill and little-endian access to unaligned bytes.
#ifndef KIT_MEMORY_H_
#define KIT_MEMORY_H_

#include "Base.h"

// Overlapping ranges are copied correctly; Length 0 does nothing.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
BOOLEAN CompareGuid(const VOID *Guid1, const VOID *Guid2);

// Blobs that other modules lay out are read byte by byte, never by casting.
inline UINT16 ReadLe16(const VOID *At) {
  const UINT8 *P = static_cast<const UINT8 *>(At);
  return static_cast<UINT16>(P[0] | (P[1] << 8));
}
inline UINT32 ReadLe32(const VOID *At) {
  const UINT8 *P = static_cast<const UINT8 *>(At);
  return static_cast<UINT32>(P[0]) | (static_cast<UINT32>(P[1]) << 8) | (static_cast<UINT32>(P[2]) << 16) |
         (static_cast<UINT32>(P[3]) << 24);
}
inline UINT64 ReadLe64(const VOID *At) {
  const UINT8 *P = static_cast<const UINT8 *>(At);
  return static_cast<UINT64>(ReadLe32(P)) | (static_cast<UINT64>(ReadLe32(P + 4)) << 32);
}
inline VOID WriteLe16(VOID *At, UINT16 Value) {
  UINT8 *P = static_cast<UINT8 *>(At);
  P[0] = static_cast<UINT8>(Value);
  P[1] = static_cast<UINT8>(Value >> 8);
}
inline VOID WriteLe32(VOID *At, UINT32 Value) {
  UINT8 *P = static_cast<UINT8 *>(At);
  WriteLe16(P, static_cast<UINT16>(Value));
  WriteLe16(P + 2, static_cast<UINT16>(Value >> 16));
}
inline VOID WriteLe64(VOID *At, UINT64 Value) {
  UINT8 *P = static_cast<UINT8 *>(At);
  WriteLe32(P, static_cast<UINT32>(Value));
  WriteLe32(P + 4, static_cast<UINT32>(Value >> 32));
}

#endif
