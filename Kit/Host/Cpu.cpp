// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host backend of the processor facade: each operation is one access on the
// current simulated machine.
#include "Kit/Cpu.h"

#include "Simulator/Machine.h"

namespace {
// Forwards each processor operation to whichever simulated machine is current at the time of the
// call, so no state is kept here between calls. Port and memory-mapped accesses pass their width
// in bytes, and the 8- and 16-bit reads cut the result to that width.
sim::Machine &M() { return sim::Machine::Current(); }
}  // namespace

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(M().PortRead(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(M().PortRead(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return M().PortRead(Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { M().PortWrite(Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { M().PortWrite(Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { M().PortWrite(Port, 4, Value); }

UINT8 MmioRead8(UINT64 Address) { return static_cast<UINT8>(M().MmioRead(Address, 1)); }
UINT16 MmioRead16(UINT64 Address) { return static_cast<UINT16>(M().MmioRead(Address, 2)); }
UINT32 MmioRead32(UINT64 Address) { return M().MmioRead(Address, 4); }
VOID MmioWrite8(UINT64 Address, UINT8 Value) { M().MmioWrite(Address, 1, Value); }
VOID MmioWrite16(UINT64 Address, UINT16 Value) { M().MmioWrite(Address, 2, Value); }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { M().MmioWrite(Address, 4, Value); }

UINT64 ReadMsr(UINT32 Index) { return M().MsrRead(Index); }
VOID WriteMsr(UINT32 Index, UINT64 Value) { M().MsrWrite(Index, Value); }
UINT64 OrMsr(UINT32 Index, UINT64 Value) {
  // Bits already set survive: a register holding 0x5 with Value 0x2 is written, and returned, as
  // 0x7. The machine sees a read and then a write.
  const UINT64 Result = M().MsrRead(Index) | Value;
  M().MsrWrite(Index, Result);
  return Result;
}

VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // One query fills all the outputs, so skipping some with NULL does not change what the machine
  // sees.
  const sim::CpuidResult R = M().CpuidQuery(Leaf, 0);
  if (Eax != nullptr) {
    *Eax = R.Eax;
  }
  if (Ebx != nullptr) {
    *Ebx = R.Ebx;
  }
  if (Ecx != nullptr) {
    *Ecx = R.Ecx;
  }
  if (Edx != nullptr) {
    *Edx = R.Edx;
  }
}

// The answer comes back in SI, which Cpuid has no output for, hence a separate machine call.
UINT16 CpuidSimulatorQuery() { return M().CpuidSi(SIMULATOR_QUERY_LEAF, SIMULATOR_QUERY_EBX); }

UINT64 ReadDr2() { return M().DrRead(2); }
UINT64 ReadDr3() { return M().DrRead(3); }
UINT64 ReadDr7() { return M().DrRead(7); }
UINT64 ReadCr4() { return M().Cr4Read(); }
VOID WriteDr2(UINT64 Value) { M().DrWrite(2, Value); }
VOID WriteDr7(UINT64 Value) { M().DrWrite(7, Value); }
VOID WriteCr4(UINT64 Value) { M().Cr4Write(Value); }

UINT64 ReadTsc() { return M().TscRead(); }
VOID CpuPause() { M().Pause(); }

// Edx is passed whole, not cut to its 16-bit port number, because the request is read from the
// full registers.
VOID TrapWrite32(UINT32 Edx, UINT32 Eax, UINT32 Ebx) { M().TrapWrite(Edx, Eax, Ebx); }
