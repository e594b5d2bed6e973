// SPDX-License-Identifier: BSD-2-Clause-Patent
// Time-stamp-counter delay, rated by the current P-state's definition.
#include "ErrorStop/ProcessorDelay.h"

#include "Kit/Cpu.h"
#include "Kit/Math.h"

// Turns microseconds into counter ticks using the clock rate read from the P-state registers, then
// spins on the time-stamp counter until that many ticks have passed.
static constexpr UINT64 PSTATE_NUMBER_MASK = 0x7;
static constexpr UINT32 PSTATE_FID_MASK = 0xFF;
static constexpr UINT32 PSTATE_DID_SHIFT = 8;
static constexpr UINT32 PSTATE_DID_MASK = 0x3F;
static constexpr UINT64 HZ_PER_FID_STEP = 200000000;
static constexpr UINT32 MICROSECONDS_PER_SECOND = 1000000;

UINT64 ProcessorClockHz() {
  const UINT32 PState = static_cast<UINT32>(ReadMsr(MSR_PSTATE_STATUS) & PSTATE_NUMBER_MASK);
  const UINT32 Definition = static_cast<UINT32>(ReadMsr(MSR_PSTATE_DEF_BASE + PState));
  const UINT32 Fid = Definition & PSTATE_FID_MASK;
  UINT32 Did = (Definition >> PSTATE_DID_SHIFT) & PSTATE_DID_MASK;
  // A zero divisor would fault in the division below.
  if (Did == 0) {
    Did = 1;
  }
  // FID 136 with DID 8 gives 136 * 200 MHz / 8 = 3.4 GHz.
  return DivU64x32(MultU64x64(Fid, HZ_PER_FID_STEP), Did);
}

UINT64 DelayMicroseconds(UINT64 Microseconds) {
  // Multiplying first keeps the precision: 3.4 GHz for 2500000 microseconds gives 8500000000
  // ticks.
  const UINT64 Ticks = DivU64x32(MultU64x64(ProcessorClockHz(), Microseconds), MICROSECONDS_PER_SECOND);
  TscWaitTicks(Ticks);
  return Microseconds;
}

UINT64 TscWaitTicks(UINT64 Ticks) {
  // Unsigned addition wraps modulo 2^64 by definition.
  const UINT64 End = ReadTsc() + Ticks;
  for (;;) {
    const UINT64 Now = ReadTsc();
    if (Now > End) {
      return Now;
    }
    CpuPause();
  }
}
