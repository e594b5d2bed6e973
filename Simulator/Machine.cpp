// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated processor: CPUID, registers, the counter and two buses, with
// every access recorded in order.
#include "Simulator/Machine.h"

#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// Simulates processor and bus accesses and keeps them in one ordered trace. A test calls
// MakeCurrent before code reaches the machine through Current, which reads the non-owning pointer
// below. Port and memory accesses are cut to their width, then routed by FindRange to an attached
// device, while register, CPUID and counter accesses use plain fields and maps in the machine.
// Each entry point passes what it did to Record, so trace order depends on whether Record runs
// before or after the effect.
Machine *gCurrentMachine = nullptr;

constexpr uint32_t kSimulatorQueryLeaf = 0xBACCD00Bu;
constexpr uint32_t kSimulatorQueryEbx = 2;

// Port and memory entry points call this first, so a bad width throws before a device is touched
// or a trace entry is made.
uint32_t WidthMask(unsigned Width) {
  switch (Width) {
    case 1:
      return 0xFFu;
    case 2:
      return 0xFFFFu;
    case 4:
      return 0xFFFFFFFFu;
    default:
      throw std::logic_error("sim::Machine: bus access of width " + std::to_string(Width));
  }
}

const char *KindName(AccessKind Kind) {
  switch (Kind) {
    case AccessKind::PortRead:
      return "PortRead";
    case AccessKind::PortWrite:
      return "PortWrite";
    case AccessKind::MmioRead:
      return "MmioRead";
    case AccessKind::MmioWrite:
      return "MmioWrite";
    case AccessKind::MsrRead:
      return "MsrRead";
    case AccessKind::MsrWrite:
      return "MsrWrite";
    case AccessKind::Cpuid:
      return "Cpuid";
    case AccessKind::DrRead:
      return "DrRead";
    case AccessKind::DrWrite:
      return "DrWrite";
    case AccessKind::Cr4Read:
      return "Cr4Read";
    case AccessKind::Cr4Write:
      return "Cr4Write";
    case AccessKind::TscRead:
      return "TscRead";
    case AccessKind::Pause:
      return "Pause";
    case AccessKind::TrapWrite:
      return "TrapWrite";
  }
  return "Unknown";
}

bool IsWrite(AccessKind Kind) {
  return Kind == AccessKind::PortWrite || Kind == AccessKind::MmioWrite || Kind == AccessKind::MsrWrite ||
         Kind == AccessKind::DrWrite || Kind == AccessKind::Cr4Write || Kind == AccessKind::TrapWrite;
}

}  // namespace

std::string Describe(const Access &A) {
  std::ostringstream Out;
  Out << KindName(A.Kind);
  // Width is a byte count shown as bits, so a one-byte port write of 0x41 to 0x80 reads
  // "PortWrite8 0x80 <- 0x41". A pause has width 0 and gets no number.
  if (A.Width != 0) {
    Out << (A.Width * 8);
  }
  Out << std::hex << std::uppercase << " 0x" << A.Address << (IsWrite(A.Kind) ? " <- 0x" : " -> 0x") << A.Value;
  return Out.str();
}

// gtest prints values through this when an expectation on Access fails.
void PrintTo(const Access &A, std::ostream *Out) { *Out << Describe(A); }

Machine::Machine() = default;

Machine::~Machine() {
  // The comparison keeps the destruction of a machine that is not current from clearing the
  // pointer to the one that is.
  if (gCurrentMachine == this) {
    gCurrentMachine = nullptr;
  }
}

Machine &Machine::Current() {
  if (gCurrentMachine == nullptr) {
    throw std::logic_error("sim::Machine::Current(): no machine is current; call MakeCurrent() first");
  }
  return *gCurrentMachine;
}

void Machine::MakeCurrent() { gCurrentMachine = this; }

void Machine::AttachPort(uint16_t Base, uint32_t Length, std::shared_ptr<BusDevice> Device) {
  Ports_.push_back({Base, Length, std::move(Device)});
}

void Machine::AttachMmio(uint64_t Base, uint64_t Length, std::shared_ptr<BusDevice> Device) {
  Mmio_.push_back({Base, Length, std::move(Device)});
}

std::vector<Access> Machine::TraceOf(std::initializer_list<AccessKind> Kinds) const {
  std::vector<Access> Out;
  for (const Access &A : Trace) {
    for (AccessKind K : Kinds) {
      if (A.Kind == K) {
        Out.push_back(A);
        // Stopping at the first match keeps an access from being copied twice when the caller
        // lists the same kind twice.
        break;
      }
    }
  }
  return Out;
}

void Machine::Record(AccessKind Kind, unsigned Width, uint64_t Address, uint64_t Value) {
  // Turning tracing off drops just the trace entry. Device calls, register changes and the port
  // write count go on as before.
  if (Tracing) {
    Trace.push_back({Kind, static_cast<uint8_t>(Width), Address, Value});
  }
}

namespace {

template <typename RangeList>
auto *FindRange(RangeList &Ranges, uint64_t Address) {
  // The most recently attached device wins where ranges overlap.
  for (auto It = Ranges.rbegin(); It != Ranges.rend(); ++It) {
    // Subtracting the base avoids computing Base + Length, which could wrap for a range at the top
    // of the address space. With base 0x2E and length 2, 0x2F gives 1 and matches, while 0x30
    // gives 2 and does not.
    if (Address >= It->Base && Address - It->Base < It->Length) {
      return &*It;
    }
  }
  return static_cast<decltype(&*Ranges.rbegin())>(nullptr);
}

}  // namespace

uint32_t Machine::PortRead(uint16_t Port, unsigned Width) {
  const uint32_t Mask = WidthMask(Width);
  // The mask doubles as the floating-bus answer: an unclaimed one-byte read returns 0xFF and a
  // two-byte read 0xFFFF.
  uint32_t Value = Mask;
  if (auto *R = FindRange(Ports_, Port)) {
    Value = R->Device->Read(Port - R->Base, Width) & Mask;
  }
  // The value is known only after the device has answered, so accesses the device itself makes to
  // this machine are traced ahead of this read.
  Record(AccessKind::PortRead, Width, Port, Value);
  return Value;
}

void Machine::PortWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  const uint32_t Mask = WidthMask(Width);
  Value &= Mask;
  // With a budget of 3, writes 1 to 3 pass and the fourth throws here, before the counter, the
  // trace or the device changes. The count covers the machine's whole life, including writes made
  // before the budget was set.
  if (PortWriteBudget != 0 && PortWrites_ >= PortWriteBudget) {
    std::ostringstream Why;
    Why << "port write budget of " << PortWriteBudget << " exhausted at OUT 0x" << std::hex << Port << " <- 0x"
        << Value;
    throw RunStopped(Why.str());
  }
  ++PortWrites_;
  Record(AccessKind::PortWrite, Width, Port, Value);
  if (auto *R = FindRange(Ports_, Port)) {
    R->Device->Write(Port - R->Base, Width, Value);
  }
}

uint32_t Machine::MmioRead(uint64_t Address, unsigned Width) {
  const uint32_t Mask = WidthMask(Width);
  uint32_t Value = Mask;
  if (auto *R = FindRange(Mmio_, Address)) {
    Value = R->Device->Read(Address - R->Base, Width) & Mask;
  }
  Record(AccessKind::MmioRead, Width, Address, Value);
  return Value;
}

void Machine::MmioWrite(uint64_t Address, unsigned Width, uint32_t Value) {
  Value &= WidthMask(Width);
  // Recording comes before the device call, so the write stays in the trace even if the device
  // throws, and accesses the device makes in response follow it.
  Record(AccessKind::MmioWrite, Width, Address, Value);
  if (auto *R = FindRange(Mmio_, Address)) {
    R->Device->Write(Address - R->Base, Width, Value);
  }
}

uint64_t Machine::MsrRead(uint32_t Index) {
  // Looking up with find rather than the index operator keeps a read from adding an entry to the
  // map.
  auto It = Msrs.find(Index);
  const uint64_t Value = It == Msrs.end() ? 0 : It->second;
  Record(AccessKind::MsrRead, 8, Index, Value);
  return Value;
}

void Machine::MsrWrite(uint32_t Index, uint64_t Value) {
  Record(AccessKind::MsrWrite, 8, Index, Value);
  Msrs[Index] = Value;
}

CpuidResult Machine::CpuidQuery(uint32_t Leaf, uint32_t Ebx) {
  (void)Ebx;  // no modelled leaf depends on EBX
  auto It = CpuidLeaves.find(Leaf);
  const CpuidResult Result = It == CpuidLeaves.end() ? CpuidResult{} : It->second;
  // The caller gets all four registers, but the trace keeps just EAX.
  Record(AccessKind::Cpuid, 4, Leaf, Result.Eax);
  return Result;
}

uint16_t Machine::CpuidSi(uint32_t Leaf, uint32_t Ebx) {
  // A real processor leaves SI alone, so only the simulator query answers.
  const uint16_t Si = (Leaf == kSimulatorQueryLeaf && Ebx == kSimulatorQueryEbx) ? SimulatorQuerySi : 0;
  // Width 2 tells this entry apart from CpuidQuery, which traces the same kind with width 4.
  Record(AccessKind::Cpuid, 2, Leaf, Si);
  return Si;
}

uint64_t Machine::DrRead(unsigned Number) {
  uint64_t Value = 0;
  switch (Number) {
    case 2:
      Value = Dr2;
      break;
    case 3:
      Value = Dr3;
      break;
    case 7:
      Value = Dr7;
      break;
    default:
      // Throwing here skips Record, so an unmodelled register number leaves no trace entry.
      throw std::logic_error("sim::Machine: read of DR" + std::to_string(Number) + " is not modelled");
  }
  Record(AccessKind::DrRead, 8, Number, Value);
  return Value;
}

void Machine::DrWrite(unsigned Number, uint64_t Value) {
  switch (Number) {
    case 2:
      Dr2 = Value;
      break;
    case 3:
      Dr3 = Value;
      break;
    case 7:
      Dr7 = Value;
      break;
    default:
      throw std::logic_error("sim::Machine: write of DR" + std::to_string(Number) + " is not modelled");
  }
  Record(AccessKind::DrWrite, 8, Number, Value);
}

uint64_t Machine::Cr4Read() {
  Record(AccessKind::Cr4Read, 8, 4, Cr4);
  return Cr4;
}

void Machine::Cr4Write(uint64_t Value) {
  Record(AccessKind::Cr4Write, 8, 4, Value);
  Cr4 = Value;
}

uint64_t Machine::TscRead() {
  const uint64_t Value = Tsc;
  // The counter moves after the value is taken: with Tsc 100 and TscPerRead 1, this read returns
  // 100 and the next one 101.
  Tsc += TscPerRead;
  Record(AccessKind::TscRead, 8, 0, Value);
  return Value;
}

void Machine::Pause() {
  if (TscPauseSteps.empty()) {
    Tsc += TscPerPause;
  } else {
    // With steps {5, 7}, the first pause adds 5, the second 7, and the third falls back to
    // TscPerPause.
    Tsc += TscPauseSteps.front();
    TscPauseSteps.erase(TscPauseSteps.begin());
  }
  Record(AccessKind::Pause, 0, 0, 0);
}

void Machine::TrapWrite(uint32_t Edx, uint32_t Eax, uint32_t Ebx) {
  // The trace keeps the low 16 bits of EDX as the port, while the callback below receives the full
  // register. Recording first puts the trap ahead of accesses the callback makes.
  Record(AccessKind::TrapWrite, 4, Edx & 0xFFFFu, Eax);
  if (OnTrapWrite) {
    OnTrapWrite(TrapRequest{Edx, Eax, Ebx});
  }
}

}  // namespace sim
