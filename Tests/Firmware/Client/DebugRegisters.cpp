// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug tool channel seen from outside: the debug registers and CR4
// around a load, first as the firmware leaves them (DR2 0: no tool, nothing
// may change), then with DR2 holding the tool's port and CR4.DE clear, which
// makes the load arm the I/O breakpoint. Everything is put back afterwards.
#include "Client.h"
#include "Kit/Cpu.h"

namespace {

constexpr UINT64 kToolPort = 0x99CC;
constexpr UINT32 kToolMsr = 0xC001100Au;
constexpr UINT64 kCr4DebuggingExtensions = 1u << 3;

struct Registers {
  UINT64 Dr2;
  UINT64 Dr7;
  UINT64 Cr4;
  UINT64 Msr;
};

Registers ReadRegisters() {
  // QEMU implements no such register: it reads 0 and ignores writes.
  return {ReadDr2(), ReadDr7(), ReadCr4(), ReadMsr(kToolMsr)};
}

VOID EmitRegisters(const char *Step, const Registers &R) {
  Tag("DBG");
  FieldText("step", Step);
  Field("dr2", R.Dr2);
  Field("dr7", R.Dr7);
  Field("cr4", R.Cr4);
  Field("msr", R.Msr);
  EndLine();
}

}  // namespace

VOID RunDebugRegisterTest() {
  BeginTest("debug", "Debug tool channel: the debug registers around a load");
  const Registers Before = ReadRegisters();
  EmitRegisters("before", Before);

  LoadResult Plain = LoadDriver();
  const Registers AfterPlain = ReadRegisters();
  EmitLoad("DBGLOAD", "plain", Plain);
  EmitRegisters("plain", AfterPlain);
  EmitClean(RemoveLoadProtocols());

  // The firmware leaves CR4.DE set; cleared, it shows whether the arming
  // sets it. With interrupts off from the write to the read-back: the
  // firmware's interrupt entry sets CR4.DE on every interrupt, so a timer
  // tick in between would undo the write before it is seen.
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  WriteDr2(kToolPort);
  WriteCr4(Before.Cr4 & ~kCr4DebuggingExtensions);
  const Registers Marked = ReadRegisters();
  gBS->RestoreTPL(Tpl);
  EmitRegisters("marked", Marked);
  LoadResult Armed = LoadDriver();
  const Registers AfterArmed = ReadRegisters();
  EmitLoad("DBGLOAD", "armed", Armed);
  EmitRegisters("armed", AfterArmed);

  // Breakpoint off first, then the extensions, then the address.
  WriteDr7(Before.Dr7);
  WriteCr4(Before.Cr4);
  WriteDr2(Before.Dr2);
  EmitRegisters("restored", ReadRegisters());
  EmitClean(RemoveLoadProtocols());
  EndTest("debug");
}
