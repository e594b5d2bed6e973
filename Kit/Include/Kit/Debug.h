// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug print and status check over the firmware's debug-print protocol.
#ifndef KIT_DEBUG_H_
#define KIT_DEBUG_H_

#include "Uefi.h"

constexpr UINTN DEBUG_ERROR = 0x80000000u;
constexpr UINTN DEBUG_INFO = 0x00000040u;

// Build switches: property bit 0 enables status checks, bit 1 printing; the
// print mask admits levels to the protocol; the fixed level admits all. A
// platform sets its own with compile definitions named PLATFORM_ and the
// switch; without them they are the values of the shipped image.
#ifndef PLATFORM_DEBUG_PROPERTY_MASK
#define PLATFORM_DEBUG_PROPERTY_MASK 0x2F
#endif
#ifndef PLATFORM_DEBUG_PRINT_ERROR_LEVEL
#define PLATFORM_DEBUG_PRINT_ERROR_LEVEL 0x80000046u
#endif
#ifndef PLATFORM_DEBUG_FIXED_PRINT_LEVEL
#define PLATFORM_DEBUG_FIXED_PRINT_LEVEL 0xFFFFFFFFu
#endif
constexpr UINT8 DEBUG_PROPERTY_MASK = PLATFORM_DEBUG_PROPERTY_MASK;
constexpr UINT8 DEBUG_PROPERTY_ASSERT_ENABLED = 0x01;
constexpr UINT8 DEBUG_PROPERTY_PRINT_ENABLED = 0x02;
constexpr UINTN DEBUG_PRINT_ERROR_LEVEL = PLATFORM_DEBUG_PRINT_ERROR_LEVEL;
constexpr UINTN DEBUG_FIXED_PRINT_LEVEL = PLATFORM_DEBUG_FIXED_PRINT_LEVEL;

// TRUE when printing is switched on and Level is admitted at build time.
constexpr BOOLEAN DebugPrintLevelEnabled(UINTN Level) {
  return (DEBUG_PROPERTY_MASK & DEBUG_PROPERTY_PRINT_ENABLED) != 0 && (Level & DEBUG_FIXED_PRINT_LEVEL) != 0;
}

// Hands Format and Count 8-byte argument slots to the debug-print protocol,
// which is looked up at first use (not above TPL_NOTIFY), kept once found and
// looked up again while absent.
VOID DebugPrintSlots(UINTN Level, const CHAR8 *Format, const UINT64 *Slots, UINTN Count);

// Each argument becomes one 8-byte slot, as the protocol reads them.
template <typename T>
constexpr UINT64 DebugSlot(T Value) {
  return static_cast<UINT64>(Value);
}
template <typename T>
inline UINT64 DebugSlot(T *Pointer) {
  return reinterpret_cast<UINTN>(Pointer);
}

template <typename... Args>
inline VOID DebugPrint(UINTN Level, const CHAR8 *Format, Args... Arguments) {
  if (!DebugPrintLevelEnabled(Level)) {
    return;
  }
  // One slot an argument; a message without any still passes one.
  const UINT64 Slots[sizeof...(Args) > 0 ? sizeof...(Args) : 1] = {DebugSlot(Arguments)...};
  DebugPrintSlots(Level, Format, Slots, sizeof...(Args));
}

// When Status is an error and status checks and printing are enabled, prints
// "\nASSERT_EFI_ERROR (Status = %r)\n" at DEBUG_ERROR. Execution goes on.
VOID AssertEfiError(EFI_STATUS Status);

#endif
