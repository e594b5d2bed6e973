// SPDX-License-Identifier: BSD-2-Clause-Patent
// Error stop and width-dispatched port and memory-mapped access.
//
// Produces no protocol and consumes none. A fatal condition anywhere in the
// support libraries is reported through ErrorTrap, which on a real processor
// ends the boot in a display loop on the POST ports (0xE0 and 0x80).
#ifndef ERROR_STOP_H_
#define ERROR_STOP_H_

#include "Kit/Base.h"

// Build switch: TRUE sends every ErrorTrap into ErrorStop. A platform sets
// its own with the compile definition PLATFORM_ERROR_TRAP_ENABLE.
#ifndef PLATFORM_ERROR_TRAP_ENABLE
#define PLATFORM_ERROR_TRAP_ENABLE 1
#endif
constexpr BOOLEAN ERROR_TRAP_ENABLE = PLATFORM_ERROR_TRAP_ENABLE;

// Every error code the driver raises: the raising module's number in bits
// 31..16, the place of the check within that module in bits 15..0.
constexpr UINT32 ERROR_HEAP_NODE_RUNTIME_POOL = 0x00070177;  // CreateHeapListNode: runtime pool allocation failed
constexpr UINT32 ERROR_HEAP_NODE_BOOT_POOL = 0x00070180;     // CreateHeapListNode: boot pool allocation failed
constexpr UINT32 ERROR_HEAP_LIST_INSTALL = 0x00070268;       // HeapListConstructor: protocol installation failed
constexpr UINT32 ERROR_IO_READ_WIDTH = 0x00010133;           // AccessIoRead: width code not accepted
constexpr UINT32 ERROR_IO_WRITE_WIDTH = 0x00010170;          // AccessIoWrite: width code not accepted
constexpr UINT32 ERROR_MMIO_READ_WIDTH = 0x00010314;         // AccessMmioRead: width code not accepted
constexpr UINT32 ERROR_MMIO_WRITE_WIDTH = 0x00010355;        // AccessMmioWrite: width code not accepted

// Access width code chosen at run time. The codes with bit 7 set act exactly
// as the plain ones; every other value is refused.
typedef UINT32 ACCESS_WIDTH;
constexpr ACCESS_WIDTH ACCESS_WIDTH_8 = 1;
constexpr ACCESS_WIDTH ACCESS_WIDTH_16 = 2;
constexpr ACCESS_WIDTH ACCESS_WIDTH_32 = 3;
constexpr ACCESS_WIDTH ACCESS_WIDTH_8_ALT = 0x81;
constexpr ACCESS_WIDTH ACCESS_WIDTH_16_ALT = 0x82;
constexpr ACCESS_WIDTH ACCESS_WIDTH_32_ALT = 0x83;

// Reports a fatal condition. With ERROR_TRAP_ENABLE this is ErrorStop(Code),
// which does not return on a real processor. Returns TRUE whenever it
// returns (under the platform simulator, or with the switch off); callers
// keep the result and go on.
BOOLEAN ErrorTrap(UINT32 Code);

// ErrorTrap with the build switch passed in: Enable FALSE does nothing at all.
BOOLEAN ErrorTrapWithSwitch(UINT32 Code, BOOLEAN Enable);

// Writes 0xDEAD to port 0xE0 (16 bits) and Code to port 0x80 (32 bits), then
// asks PlatformSimulatorQuery. Under the simulator it returns FALSE at once.
// On a real processor it never returns: it shows the pattern
// 0xDEAD:Code:0000, rotated left by 8 bits before each of six 32-bit shows on
// port 0x80 with 2.5 s between shows, then by 16 more bits, and repeats.
BOOLEAN ErrorStop(UINT32 Code);

// CPUID leaf 0xBACCD00B with EBX 2 and SI cleared; returns SI. A real
// processor leaves SI at 0; the platform simulator answers nonzero.
UINT16 PlatformSimulatorQuery();

// One port or memory-mapped access of the width Width selects: 8, 16 or 32
// bits, moving that many bytes (little-endian, any alignment) from or to
// Value. A refused width raises ErrorTrap with the operation's code
// (ERROR_IO_READ_WIDTH, ERROR_IO_WRITE_WIDTH, ERROR_MMIO_READ_WIDTH,
// ERROR_MMIO_WRITE_WIDTH); if that returns, nothing was accessed and *Value
// is untouched. Context is never read (callers pass NULL).
VOID EFIAPI AccessIoRead(ACCESS_WIDTH Width, UINT16 Port, VOID *Value, VOID *Context);
VOID EFIAPI AccessIoWrite(ACCESS_WIDTH Width, UINT16 Port, const VOID *Value, VOID *Context);
VOID EFIAPI AccessMmioRead(ACCESS_WIDTH Width, UINT64 Address, VOID *Value, VOID *Context);
VOID EFIAPI AccessMmioWrite(ACCESS_WIDTH Width, UINT64 Address, const VOID *Value, VOID *Context);

#endif
