// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor facade on real hardware: each operation is the instruction
// itself. Port and register writes carry a memory clobber so the compiler
// keeps them in program order with the memory-mapped accesses around them.
#include "Kit/Cpu.h"

// The two hand-written routines below take their arguments from RCX, RDX and
// R8, the registers of the Microsoft x64 convention that the image uses.
#if !defined(_WIN64)
#error "Kit/X64 is built only for the image, whose calling convention is the Microsoft x64 one"
#endif

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory"); }

VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

// Volatile keeps each access single, of its width and in program order.
template <typename T>
static inline volatile T *MmioAt(UINT64 Address) {
  // A device register has an address and no object behind it for the
  // optimiser to follow, so the cast costs nothing.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<volatile T *>(static_cast<UINTN>(Address));
}

UINT8 MmioRead8(UINT64 Address) { return *MmioAt<UINT8>(Address); }
UINT16 MmioRead16(UINT64 Address) { return *MmioAt<UINT16>(Address); }
UINT32 MmioRead32(UINT64 Address) { return *MmioAt<UINT32>(Address); }
VOID MmioWrite8(UINT64 Address, UINT8 Value) { *MmioAt<UINT8>(Address) = Value; }
VOID MmioWrite16(UINT64 Address, UINT16 Value) { *MmioAt<UINT16>(Address) = Value; }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { *MmioAt<UINT32>(Address) = Value; }

UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index) : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

VOID WriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32))
                       : "memory");
}

UINT64 OrMsr(UINT32 Index, UINT64 Value) {
  const UINT64 Result = ReadMsr(Index) | Value;
  WriteMsr(Index, Result);
  return Result;
}

VOID Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0u));
  if (Eax != NULL) {
    *Eax = A;
  }
  if (Ebx != NULL) {
    *Ebx = B;
  }
  if (Ecx != NULL) {
    *Ecx = C;
  }
  if (Edx != NULL) {
    *Edx = D;
  }
}

// Written out whole so that nothing but the query itself touches a register:
// the simulator answers in SI, and ECX reaches CPUID as the caller left it.
// Everything the caller can see, flags included, is put back; only RAX
// carries the result.
__attribute__((naked)) UINT16 CpuidSimulatorQuery() {
  __asm__ __volatile__(
      "pushfq\n\t"
      "pushq %rbx\n\t"
      "pushq %rsi\n\t"
      "pushq %rcx\n\t"
      "pushq %rdx\n\t"
      "movl $0xBACCD00B, %eax\n\t"
      "movl $2, %ebx\n\t"
      "xorl %esi, %esi\n\t"
      "cpuid\n\t"
      "movzwl %si, %eax\n\t"
      "popq %rdx\n\t"
      "popq %rcx\n\t"
      "popq %rsi\n\t"
      "popq %rbx\n\t"
      "popfq\n\t"
      "retq");
}
static_assert(SIMULATOR_QUERY_LEAF == 0xBACCD00B && SIMULATOR_QUERY_EBX == 2, "the query above is written out");

UINT64 ReadDr2() {
  UINT64 Value;
  __asm__ __volatile__("movq %%dr2, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadDr3() {
  UINT64 Value;
  __asm__ __volatile__("movq %%dr3, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadDr7() {
  UINT64 Value;
  __asm__ __volatile__("movq %%dr7, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadCr4() {
  UINT64 Value;
  __asm__ __volatile__("movq %%cr4, %0" : "=r"(Value));
  return Value;
}

VOID WriteDr2(UINT64 Value) { __asm__ __volatile__("movq %0, %%dr2" : : "r"(Value) : "memory"); }

VOID WriteDr7(UINT64 Value) { __asm__ __volatile__("movq %0, %%dr7" : : "r"(Value) : "memory"); }

VOID WriteCr4(UINT64 Value) { __asm__ __volatile__("movq %0, %%cr4" : : "r"(Value) : "memory"); }

UINT64 ReadTsc() {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

VOID CpuPause() { __asm__ __volatile__("pause" : : : "memory"); }

// The debugger traps the OUT and may answer in RAX and RBX; the caller gets
// both back as they were. Arguments: Edx in ECX, Eax in EDX, Ebx in R8D.
__attribute__((naked)) VOID TrapWrite32(UINT32 /* Edx */, UINT32 /* Eax */, UINT32 /* Ebx */) {
  __asm__ __volatile__(
      "pushq %rbx\n\t"
      "pushq %rax\n\t"
      "movl %edx, %eax\n\t"
      "movl %ecx, %edx\n\t"
      "movl %r8d, %ebx\n\t"
      "outl %eax, %dx\n\t"
      "popq %rax\n\t"
      "popq %rbx\n\t"
      "retq");
}
