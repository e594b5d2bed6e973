// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated processor and buses behind Kit/Cpu.h on host builds.
//
// A test makes one Machine, adjusts it (CPUID answers, MSRs, registers,
// devices) and makes it current; every access the driver makes through the
// processor facade lands here and is appended to an ordered trace.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

enum class AccessKind : uint8_t {
  PortRead,
  PortWrite,
  MmioRead,
  MmioWrite,
  MsrRead,
  MsrWrite,
  Cpuid,
  DrRead,  // Address is the register number (2, 3, 7)
  DrWrite,
  Cr4Read,
  Cr4Write,
  TscRead,
  Pause,
  TrapWrite,  // the debug tool's trapped OUT; Value is EAX, Address the port
};

struct Access {
  AccessKind Kind;
  uint8_t Width;     // bytes: 1, 2, 4 or 8; 0 where it has no meaning
  uint64_t Address;  // port, bus address, MSR index, leaf or register number
  uint64_t Value;    // value read or written
  bool operator==(const Access &) const = default;
};

std::string Describe(const Access &A);
// Lets GoogleTest show an access readably when an expectation fails.
void PrintTo(const Access &A, std::ostream *Out);

struct CpuidResult {
  uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

// A device on the port or memory bus. Width is 1, 2 or 4 bytes; Offset is
// relative to the range the device was attached at.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  virtual uint32_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, unsigned Width, uint32_t Value) = 0;
};

// Thrown from inside a facade call when a run exceeds a budget the test set
// (for instance the error stop's endless display loop); the driver code has
// no test-only branch of its own.
struct RunStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the debug tool's trapped write delivered, with the registers it saw.
struct TrapRequest {
  uint32_t Edx, Eax, Ebx;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The machine the facade forwards to; one at a time.
  static Machine &Current();
  void MakeCurrent();

  // CPUID: answers per leaf; unknown leaves answer zeros. Signature sets leaf
  // 0x80000001 EAX. SimulatorQuerySi is the SI answer to the simulator query
  // leaf 0xBACCD00B with EBX 2 (0 plays a real processor).
  std::map<uint32_t, CpuidResult> CpuidLeaves;
  void SetSignature(uint32_t Eax) { CpuidLeaves[0x80000001].Eax = Eax; }
  uint16_t SimulatorQuerySi = 0x5349;

  // Model-specific registers; unknown ones read 0 and take writes.
  std::map<uint32_t, uint64_t> Msrs;
  uint64_t Dr2 = 0, Dr3 = 0, Dr7 = 0x400, Cr4 = 0;

  // Virtual time-stamp counter: advances by TscPerRead on each read (after
  // the read) and by TscPerPause on each PAUSE; while TscPauseSteps holds
  // steps, a PAUSE advances by the first of them instead and uses it up, so
  // a test can land readings exactly around a wait's end.
  uint64_t Tsc = 0;
  uint64_t TscPerRead = 1;
  uint64_t TscPerPause = 1;
  std::vector<uint64_t> TscPauseSteps;

  // Buses: a device claims [Base, Base + Length); unclaimed reads give all
  // ones and unclaimed writes are dropped (both still traced).
  void AttachPort(uint16_t Base, uint32_t Length, std::shared_ptr<BusDevice> Device);
  void AttachMmio(uint64_t Base, uint64_t Length, std::shared_ptr<BusDevice> Device);

  // Ends the run with RunStopped once more than this many port writes were
  // asked for (0: no budget). The write beyond the budget is neither made nor
  // traced, so the trace holds exactly the budgeted writes.
  uint64_t PortWriteBudget = 0;

  // Receives the debug tool's trapped writes; without one they are traced only.
  std::function<void(const TrapRequest &)> OnTrapWrite;

  // Every access in order. CPUID is traced with the leaf as Address and EAX
  // as Value (Width 4); the SI query with the SI answer as Value (Width 2).
  std::vector<Access> Trace;
  bool Tracing = true;
  // The accesses of the given kinds only, in order.
  std::vector<Access> TraceOf(std::initializer_list<AccessKind> Kinds) const;
  std::vector<Access> PortTrace() const { return TraceOf({AccessKind::PortRead, AccessKind::PortWrite}); }

  // Facade entry points (Kit/Host calls these).
  uint32_t PortRead(uint16_t Port, unsigned Width);
  void PortWrite(uint16_t Port, unsigned Width, uint32_t Value);
  uint32_t MmioRead(uint64_t Address, unsigned Width);
  void MmioWrite(uint64_t Address, unsigned Width, uint32_t Value);
  uint64_t MsrRead(uint32_t Index);
  void MsrWrite(uint32_t Index, uint64_t Value);
  CpuidResult CpuidQuery(uint32_t Leaf, uint32_t Ebx);
  uint16_t CpuidSi(uint32_t Leaf, uint32_t Ebx);
  uint64_t DrRead(unsigned Number);
  void DrWrite(unsigned Number, uint64_t Value);
  uint64_t Cr4Read();
  void Cr4Write(uint64_t Value);
  uint64_t TscRead();
  void Pause();
  void TrapWrite(uint32_t Edx, uint32_t Eax, uint32_t Ebx);

 private:
  struct Range {
    uint64_t Base, Length;
    std::shared_ptr<BusDevice> Device;
  };
  std::vector<Range> Ports_, Mmio_;
  uint64_t PortWrites_ = 0;
  void Record(AccessKind Kind, unsigned Width, uint64_t Address, uint64_t Value);
};

}  // namespace sim
