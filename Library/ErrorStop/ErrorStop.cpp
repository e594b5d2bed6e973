// SPDX-License-Identifier: BSD-2-Clause-Patent
// Error stop: shows a fatal error code on the POST ports and holds the
// processor there, so the code can be read off a POST display or port monitor.
#include "ErrorStop/ErrorStop.h"

#include "Kit/Cpu.h"
#include "Kit/Math.h"

#include "ErrorStop/ProcessorDelay.h"

static constexpr UINT16 POST_PORT_MARKER = 0xE0;
static constexpr UINT16 POST_PORT_CODE = 0x80;
static constexpr UINT16 ERROR_STOP_MARKER = 0xDEAD;
static constexpr UINT64 DISPLAY_PATTERN_MARKER = 0xDEAD000000000000ull;
static constexpr UINTN DISPLAY_CODE_SHIFT = 16;

// Six shows rotated by 8 bits each, then 16 more: one cycle turns the pattern
// by a full 64 bits, so every cycle shows the same six values.
static constexpr UINTN DISPLAY_SHOWS_PER_CYCLE = 6;
static constexpr UINTN DISPLAY_ROTATE_PER_SHOW = 8;
static constexpr UINTN DISPLAY_ROTATE_PER_CYCLE = 16;
static_assert(DISPLAY_SHOWS_PER_CYCLE * DISPLAY_ROTATE_PER_SHOW + DISPLAY_ROTATE_PER_CYCLE == 64,
              "a display cycle must turn the pattern by exactly 64 bits");
static constexpr UINT64 DISPLAY_SHOW_MICROSECONDS = 2500000;

// No argument, so that RCX reaches the query as this function's caller had it.
UINT16 PlatformSimulatorQuery() { return CpuidSimulatorQuery(); }

BOOLEAN ErrorStop(UINT32 Code) {
  IoWrite16(POST_PORT_MARKER, ERROR_STOP_MARKER);
  IoWrite32(POST_PORT_CODE, Code);
  const UINT16 Simulator = PlatformSimulatorQuery();
  UINT64 Pattern = LShiftU64(Code, DISPLAY_CODE_SHIFT) | DISPLAY_PATTERN_MARKER;
  if (Simulator != 0) {
    return FALSE;
  }
  // Only a reset leaves this loop.
  for (;;) {
    for (UINTN Show = 0; Show < DISPLAY_SHOWS_PER_CYCLE; Show++) {
      Pattern = LRotU64(Pattern, DISPLAY_ROTATE_PER_SHOW);
      IoWrite32(POST_PORT_CODE, static_cast<UINT32>(Pattern));
      DelayMicroseconds(DISPLAY_SHOW_MICROSECONDS);
    }
    Pattern = LRotU64(Pattern, DISPLAY_ROTATE_PER_CYCLE);
  }
}

BOOLEAN ErrorTrapWithSwitch(UINT32 Code, BOOLEAN Enable) {
  if (Enable) {
    (VOID) ErrorStop(Code);
  }
  return TRUE;
}

BOOLEAN ErrorTrap(UINT32 Code) { return ErrorTrapWithSwitch(Code, ERROR_TRAP_ENABLE); }
