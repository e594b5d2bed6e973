// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's budgets, in one place: the image size it may grow to and the
// exact number of port and memory-mapped accesses one load is allowed. The
// unit tests enforce them; the bench prints its figures beside them.
#pragma once

#include <cstdint>

namespace budget {

// The whole image file, as the firmware volume carries it before compression.
inline constexpr uint64_t kImageBytes = uint64_t{12} * 1024;
// What we aim for; reported by the bench, not enforced.
inline constexpr uint64_t kImageAimBytes = uint64_t{8} * 1024;

// No frame may reach one page: the image has no stack probe routine.
inline constexpr uint64_t kStackFrameBytes = 4096;

// Port accesses of the Super I/O sequences, each access one 8-bit IN or OUT.
// Entering configuration mode: 0xA5 to 0x4E, read 0x80, 0xA5 to 0x4E, read 0x80.
inline constexpr unsigned kSioEnterAccesses = 4;
// Leaving it: 0xAA to 0x4E.
inline constexpr unsigned kSioExitAccesses = 1;
// One register read or write: 0xA5 and 0xA5 to 0x4E, the register to 0x4E,
// the value to or from 0x4F, 0xAA to 0x4E.
inline constexpr unsigned kSioRegisterAccesses = 5;

// Register accesses of one bridge read: select the bridge device; save and
// set the enable register; four address bytes; read and write the control
// register; read the trigger; four data bytes; select the device again and
// restore the enable register.
inline constexpr unsigned kBridgeRegisterAccesses = 1 + 2 + 4 + 2 + 1 + 4 + 2;
static_assert(kBridgeRegisterAccesses == 16);

// One bridge read is opened by the entry sequence and closed by the exit.
inline constexpr unsigned kBridgeReadAccesses =
    kSioEnterAccesses + kBridgeRegisterAccesses * kSioRegisterAccesses + kSioExitAccesses;
static_assert(kBridgeReadAccesses == 85);

// The board override reads pin 60's direction word, then its data word: two
// bridge reads, whether or not a controller answers (there is no presence
// check). Every load path stamps the record exactly once.
inline constexpr unsigned kBoardOverrideBridgeReads = 2;
inline constexpr unsigned kBoardOverrideAccesses = kBoardOverrideBridgeReads * kBridgeReadAccesses;

// The debug channels touch registers only (DR2, DR7, CR4, one MSR) when they
// arm the tool's breakpoint, and nothing at all when DR2 is not marked; no
// channel prints during a load.
inline constexpr unsigned kDebugChannelPortAccesses = 0;
// The error stop writes its codes to ports 0xE0 and 0x80 only when a load
// fails fatally; a clean load writes neither.
inline constexpr unsigned kErrorStopPortWrites = 0;

// One load of the driver on a supported processor.
inline constexpr unsigned kLoadPortAccesses = kBoardOverrideAccesses + kDebugChannelPortAccesses + kErrorStopPortWrites;
static_assert(kLoadPortAccesses == 170);
// Nothing in a load is memory-mapped (the direct UART is switched off).
inline constexpr unsigned kLoadMmioAccesses = 0;
// An unsupported processor is gated out before the record is stamped.
inline constexpr unsigned kGatedLoadPortAccesses = kDebugChannelPortAccesses;

}  // namespace budget
