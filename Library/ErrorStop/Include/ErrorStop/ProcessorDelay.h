// SPDX-License-Identifier: BSD-2-Clause-Patent
// Busy-wait delay timed by the time-stamp counter, whose rate is taken from
// the definition of the current P-state. Needs no firmware timer, so it works
// at any TPL and after a fatal error. Nothing is cached: every call reads the
// registers again, so a P-state change between calls is followed.
#ifndef PROCESSOR_DELAY_H_
#define PROCESSOR_DELAY_H_

#include "Kit/Base.h"

constexpr UINT32 MSR_PSTATE_STATUS = 0xC0010063;    // bits 2..0: current P-state n
constexpr UINT32 MSR_PSTATE_DEF_BASE = 0xC0010064;  // + n: FID in bits 7..0, DID in bits 13..8

// Core clock of the current P-state in hertz: FID * 200 MHz / DID, with a
// DID of 0 taken as 1 and the quotient truncated. FID 0 gives 0.
UINT64 ProcessorClockHz();

// Waits clock * Microseconds / 1000000 counter ticks (low 64 bits of the
// product, truncated quotient); returns Microseconds.
UINT64 DelayMicroseconds(UINT64 Microseconds);

// Spins with PAUSE until a counter reading is above start + Ticks (mod 2^64);
// a reading equal to the end still waits. Returns the last reading. An end
// that wraps past 2^64 - 1 ends the wait at the first reading.
UINT64 TscWaitTicks(UINT64 Ticks);

#endif
