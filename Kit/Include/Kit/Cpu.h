// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor facade: every port, memory-mapped, model-specific-register,
// debug-register and counter access of the driver goes through these
// operations. Kit/X64 implements them with the instructions themselves and is
// linked into the image; Kit/Host forwards them to the simulated machine.
// No result is cached: each call is one access.
#ifndef KIT_CPU_H_
#define KIT_CPU_H_

#include "Base.h"

// One IN or OUT of the named width.
UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

// One access of the named width, in program order.
UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
VOID MmioWrite8(UINT64 Address, UINT8 Value);
VOID MmioWrite16(UINT64 Address, UINT16 Value);
VOID MmioWrite32(UINT64 Address, UINT32 Value);

UINT64 ReadMsr(UINT32 Index);
VOID WriteMsr(UINT32 Index, UINT64 Value);
// Reads all 64 bits, ORs Value in and writes the result back; returns it.
UINT64 OrMsr(UINT32 Index, UINT64 Value);

// CPUID of Leaf (ECX 0); each output is stored where its pointer is not NULL.
VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// The platform simulator's query: CPUID with SI cleared, EAX =
// SIMULATOR_QUERY_LEAF and EBX = SIMULATOR_QUERY_EBX, and ECX as the caller
// had it, which is why the request takes no argument; returns SI
// afterwards. Every other register and the flags are kept for the caller.
static constexpr UINT32 SIMULATOR_QUERY_LEAF = 0xBACCD00B;
static constexpr UINT32 SIMULATOR_QUERY_EBX = 2;
UINT16 CpuidSimulatorQuery();

UINT64 ReadDr2();
UINT64 ReadDr3();
UINT64 ReadDr7();
UINT64 ReadCr4();
VOID WriteDr2(UINT64 Value);
VOID WriteDr7(UINT64 Value);
VOID WriteCr4(UINT64 Value);

UINT64 ReadTsc();
VOID CpuPause();

// A 32-bit OUT of EAX to the port in the low 16 bits of EDX, with EDX, EAX
// and EBX loaded as given; RBX and RAX are restored afterwards. A trapping
// debugger reads its request from these three registers.
VOID TrapWrite32(UINT32 Edx, UINT32 Eax, UINT32 Ebx);

#endif
