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

VOID ShowRegisters(const char *Step, const char *Description, const Registers &R) {
  if (gReport) {
    Put("  ");
    Put(Description);
    Put(": DR2 ");
    PutHex(R.Dr2);
    Put(", DR7 ");
    PutHex(R.Dr7);
    Put(", CR4 ");
    PutHex(R.Cr4);
    Put(R.Cr4 & kCr4DebuggingExtensions ? " (DE set)" : " (DE clear)");
    Put(", MSR 0xC001100A ");
    PutHex(R.Msr);
    EndLine();
    return;
  }
  Tag("DBG");
  Put(" step=");
  Put(Step);
  Field("dr2", R.Dr2);
  Field("dr7", R.Dr7);
  Field("cr4", R.Cr4);
  Field("msr", R.Msr);
  EndLine();
}

VOID ShowLoad(const char *Step, const LoadResult &Loaded) {
  if (gReport) {
    Put("  load: LoadImage ");
    PutStatusName(Loaded.Load);
    Put(", StartImage ");
    PutStatusName(Loaded.Start);
    EndLine();
    return;
  }
  Tag("DBGLOAD");
  Put(" step=");
  Put(Step);
  Field("load", Loaded.Load);
  Field("start", Loaded.Start);
  EndLine();
}

VOID ShowClean(const CleanResult &Clean) {
  if (gReport) {
    if (EFI_ERROR(Clean.Hook) || EFI_ERROR(Clean.HeapList)) {
      Line("  (could not remove the protocols of this load)");
    }
    return;
  }
  Tag("CLEAN");
  Field("hook", Clean.Hook);
  Field("heaplist", Clean.HeapList);
  EndLine();
}

}  // namespace

VOID RunDebugRegisterTest() {
  BeginTest("debug", "Debug tool channel: the debug registers around a load");
  const Registers Before = ReadRegisters();
  ShowRegisters("before", "as the firmware leaves them", Before);

  LoadResult Plain = LoadDriver();
  const Registers AfterPlain = ReadRegisters();
  ShowLoad("plain", Plain);
  ShowRegisters("plain", "after a load with DR2 as found", AfterPlain);
  ShowClean(RemoveLoadProtocols());

  // The firmware leaves CR4.DE set; cleared, it shows whether the arming
  // sets it.
  WriteDr2(kToolPort);
  WriteCr4(Before.Cr4 & ~kCr4DebuggingExtensions);
  const Registers Marked = ReadRegisters();
  ShowRegisters("marked", "DR2 set to the tool's port 0x99CC, CR4.DE cleared", Marked);
  LoadResult Armed = LoadDriver();
  const Registers AfterArmed = ReadRegisters();
  ShowLoad("armed", Armed);
  ShowRegisters("armed", "after a load with the tool's port in DR2", AfterArmed);

  // Breakpoint off first, then the extensions, then the address.
  WriteDr7(Before.Dr7);
  WriteCr4(Before.Cr4);
  WriteDr2(Before.Dr2);
  ShowRegisters("restored", "put back", ReadRegisters());
  ShowClean(RemoveLoadProtocols());
  EndTest("debug");
}
