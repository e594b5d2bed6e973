// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform switches of the build under test, as its configuration sets
// them (the PLATFORM_* compile definitions of cmake/PlatformConfigurations.cmake),
// so that an oracle expects what that build must do. Where a configuration
// sets nothing, the value is the shipped image's, written out from the
// documents here, never taken from the driver's headers.
#pragma once

#include <cstdint>

namespace platform::switches {

#ifdef PLATFORM_PORT_REDIRECT_ENABLE
constexpr bool kPortRedirectEnable = PLATFORM_PORT_REDIRECT_ENABLE;
#else
constexpr bool kPortRedirectEnable = false;
#endif
#ifdef PLATFORM_PORT_REDIRECT_PORT
constexpr uint16_t kPortRedirectPort = PLATFORM_PORT_REDIRECT_PORT;
#else
constexpr uint16_t kPortRedirectPort = 0x80;
#endif
#ifdef PLATFORM_DEBUG_TOOL_ENABLE
constexpr bool kDebugToolEnable = PLATFORM_DEBUG_TOOL_ENABLE;
#else
constexpr bool kDebugToolEnable = true;
#endif
#ifdef PLATFORM_DEBUG_TOOL_FORCE_ON
constexpr bool kDebugToolForceOn = PLATFORM_DEBUG_TOOL_FORCE_ON;
#else
constexpr bool kDebugToolForceOn = false;
#endif
#ifdef PLATFORM_DIRECT_UART_ENABLE
constexpr bool kDirectUartEnable = PLATFORM_DIRECT_UART_ENABLE;
#else
constexpr bool kDirectUartEnable = false;
#endif
#ifdef PLATFORM_DIRECT_UART_BASE
constexpr uint64_t kDirectUartBase = PLATFORM_DIRECT_UART_BASE;
#else
constexpr uint64_t kDirectUartBase = 0x3F8;
#endif
#ifdef PLATFORM_DEBUG_PROPERTY_MASK
constexpr uint8_t kDebugPropertyMask = PLATFORM_DEBUG_PROPERTY_MASK;
#else
constexpr uint8_t kDebugPropertyMask = 0x2F;
#endif
#ifdef PLATFORM_DEBUG_PRINT_ERROR_LEVEL
constexpr uint64_t kDebugPrintErrorLevel = PLATFORM_DEBUG_PRINT_ERROR_LEVEL;
#else
constexpr uint64_t kDebugPrintErrorLevel = 0x80000046u;
#endif
#ifdef PLATFORM_DEBUG_FIXED_PRINT_LEVEL
constexpr uint64_t kDebugFixedPrintLevel = PLATFORM_DEBUG_FIXED_PRINT_LEVEL;
#else
constexpr uint64_t kDebugFixedPrintLevel = 0xFFFFFFFFu;
#endif
#ifdef PLATFORM_ERROR_TRAP_ENABLE
constexpr bool kErrorTrapEnable = PLATFORM_ERROR_TRAP_ENABLE;
#else
constexpr bool kErrorTrapEnable = true;
#endif

// The debug tool's channel counts as supported without looking at DR2.
constexpr bool kDebugToolAlwaysSupported = kDebugToolEnable && kDebugToolForceOn;
// Whether a DR2 value makes the debug tool's channel supported.
constexpr bool DebugToolSupported(uint64_t Dr2) { return kDebugToolEnable && (kDebugToolForceOn || Dr2 == 0x99CC); }
// Whether a message at Level reaches the firmware's debug-print protocol:
// printing on, the fixed level and the print mask both admitting it.
constexpr bool MessagePrinted(uint64_t Level) {
  return (kDebugPropertyMask & 0x02) != 0 && (Level & kDebugFixedPrintLevel) != 0 &&
         (Level & kDebugPrintErrorLevel) != 0;
}
// Whether a message at Level makes the driver look up the debug-print
// protocol (the fixed level is checked first, the print mask after).
constexpr bool MessageLooksUpProtocol(uint64_t Level) {
  return (kDebugPropertyMask & 0x02) != 0 && (Level & kDebugFixedPrintLevel) != 0;
}
// The direct UART's registers: memory-mapped above 0xFFFF with a stride of
// 4, I/O ports otherwise.
constexpr bool kDirectUartMmio = kDirectUartBase > 0xFFFF;
constexpr uint64_t kDirectUartLineStatus = kDirectUartBase + (kDirectUartMmio ? 0x14 : 0x05);

}  // namespace platform::switches
