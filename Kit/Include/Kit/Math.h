// SPDX-License-Identifier: BSD-2-Clause-Patent
// 64-bit helpers: counts are taken modulo 64, products keep their low 64 bits.
#ifndef KIT_MATH_H_
#define KIT_MATH_H_

#include "Base.h"

constexpr UINT64 LShiftU64(UINT64 Value, UINTN Count) { return Value << (Count & 63); }
constexpr UINT64 LRotU64(UINT64 Value, UINTN Count) {
  return (Count & 63) == 0 ? Value : (Value << (Count & 63)) | (Value >> (64 - (Count & 63)));
}
constexpr UINT64 MultU64x64(UINT64 A, UINT64 B) { return A * B; }
constexpr UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor) { return Dividend / Divisor; }

#endif
