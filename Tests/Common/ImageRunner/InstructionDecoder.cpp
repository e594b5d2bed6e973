// SPDX-License-Identifier: BSD-2-Clause-Patent
// The instructions the image runs that reach the simulated machine (port
// and model-specific register accesses, CPUID, debug and control registers,
// the time-stamp counter, PAUSE), decoded before the emulator executes them,
// and those that stop the run.
#include <unicorn/unicorn.h>

#include <exception>
#include <utility>

#include "ImageRunnerInternal.h"
#include "Simulator/DebugTool.h"
#include "Simulator/Machine.h"

namespace image {

using namespace detail;

namespace {

// The leaf whose SI answer tells the simulator from a real processor; the
// image asks it with the other registers saved around CPUID.
constexpr uint32_t kSimulatorQueryLeaf = 0xBACCD00Bu;

constexpr int kGpr[16] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX,
                          UC_X86_REG_RSP, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                          UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                          UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};

}  // namespace

// An instruction as its handler sees it: where it lies, its length, the
// prefixes that change what it does here, and the byte after its opcode.
struct Instruction {
  uint64_t Address = 0;
  uint32_t Size = 0;
  bool OperandSize = false;  // 0x66: 16-bit operands
  bool Repeat = false;       // 0xF3: PAUSE rather than NOP
  uint8_t Rex = 0;
  uint8_t Next = 0;  // a port number, or the ModRM byte
};

// One handler per opcode the runner serves: it reaches the simulated
// machine and steps over the instruction, or stops the run.
struct InstructionHandlers {
  static constexpr bool kByte = true, kWide = false;
  static constexpr bool kImmediate = true, kDx = false;
  static constexpr bool kRead = true, kWrite = false;

  static uint64_t Gpr(ImageRunner &R, unsigned N) { return R.Reg(kGpr[N]); }
  static void SetGpr(ImageRunner &R, unsigned N, uint64_t V) { R.SetReg(kGpr[N], V); }
  static unsigned Width(const Instruction &I, bool Byte) { return Byte ? 1 : I.OperandSize ? 2 : 4; }
  static unsigned RegField(const Instruction &I) { return ((I.Next >> 3) & 7) | ((I.Rex & 4) ? 8 : 0); }
  static unsigned RmField(const Instruction &I) { return (I.Next & 7) | ((I.Rex & 1) ? 8 : 0); }
  static bool RegisterOperand(const Instruction &I) { return (I.Next >> 6) == 3; }

  template <bool Byte, bool Immediate>
  static void In(ImageRunner &R, const Instruction &I) {
    const unsigned W = Width(I, Byte);
    const uint16_t Port = Immediate ? I.Next : static_cast<uint16_t>(Gpr(R, 2));
    const uint32_t Value = sim::Machine::Current().PortRead(Port, W);
    const uint64_t Rax = Gpr(R, 0);
    SetGpr(R, 0,
           W == 1   ? (Rax & ~uint64_t{0xFF}) | (Value & 0xFF)
           : W == 2 ? (Rax & ~uint64_t{0xFFFF}) | (Value & 0xFFFF)
                    : uint64_t{Value});
    R.Skip(I.Address, I.Size);
  }

  template <bool Byte, bool Immediate>
  static void Out(ImageRunner &R, const Instruction &I) {
    const unsigned W = Width(I, Byte);
    const uint16_t Port = Immediate ? I.Next : static_cast<uint16_t>(Gpr(R, 2));
    const uint64_t Rax = Gpr(R, 0);
    PortOut(R, Port, W, static_cast<uint32_t>(W == 1 ? Rax & 0xFF : W == 2 ? Rax & 0xFFFF : Rax & 0xFFFFFFFF));
    R.Skip(I.Address, I.Size);
  }

  static void PortOut(ImageRunner &R, uint16_t Port, unsigned Width, uint32_t Value) {
    if (Width == 4 && Port == sim::DebugTool::kPort) {
      // The tool traps this OUT and reads its request from EDX, EAX, EBX.
      sim::Machine::Current().TrapWrite(static_cast<uint32_t>(Gpr(R, 2)), Value, static_cast<uint32_t>(Gpr(R, 3)));
    } else {
      sim::Machine::Current().PortWrite(Port, Width, Value);
    }
  }

  // Without its REP prefix the opcode is NOP, which the emulator runs.
  static void Pause(ImageRunner &R, const Instruction &I) {
    if (I.Repeat) {
      sim::Machine::Current().Pause();
      R.Skip(I.Address, I.Size);
    }
  }

  static void Cpuid(ImageRunner &R, const Instruction &I) {
    CpuidAnswer(R);
    R.Skip(I.Address, I.Size);
  }

  static void CpuidAnswer(ImageRunner &R) {
    sim::Machine &M = sim::Machine::Current();
    const uint32_t Leaf = static_cast<uint32_t>(Gpr(R, 0));
    const uint32_t Ebx = static_cast<uint32_t>(Gpr(R, 3));
    if (Leaf == kSimulatorQueryLeaf) {
      const uint16_t Si = M.CpuidSi(Leaf, Ebx);
      SetGpr(R, 6, (Gpr(R, 6) & ~uint64_t{0xFFFF}) | Si);
      SetGpr(R, 0, 0);
      SetGpr(R, 3, 0);
      SetGpr(R, 1, 0);
      SetGpr(R, 2, 0);
    } else {
      const sim::CpuidResult Result = M.CpuidQuery(Leaf, Ebx);
      SetGpr(R, 0, Result.Eax);
      SetGpr(R, 3, Result.Ebx);
      SetGpr(R, 1, Result.Ecx);
      SetGpr(R, 2, Result.Edx);
    }
  }

  static void ReadMsr(ImageRunner &R, const Instruction &I) {
    const uint64_t Value = sim::Machine::Current().MsrRead(static_cast<uint32_t>(Gpr(R, 1)));
    SetGpr(R, 0, Value & 0xFFFFFFFF);
    SetGpr(R, 2, Value >> 32);
    R.Skip(I.Address, I.Size);
  }

  static void WriteMsr(ImageRunner &R, const Instruction &I) {
    sim::Machine::Current().MsrWrite(static_cast<uint32_t>(Gpr(R, 1)), (Gpr(R, 2) << 32) | (Gpr(R, 0) & 0xFFFFFFFF));
    R.Skip(I.Address, I.Size);
  }

  static void ReadTsc(ImageRunner &R, const Instruction &I) {
    const uint64_t Value = sim::Machine::Current().TscRead();
    SetGpr(R, 0, Value & 0xFFFFFFFF);
    SetGpr(R, 2, Value >> 32);
    R.Skip(I.Address, I.Size);
  }

  // DR2, DR3 and DR7 are the debug tool's; the driver touches no other.
  template <bool Read>
  static void MoveDebug(ImageRunner &R, const Instruction &I) {
    const unsigned Dr = RegField(I);
    if (!RegisterOperand(I) || !(Dr == 2 || Dr == 3 || Dr == 7)) {
      R.FailAt(I.Address, "unexpected debug register access");
      return;
    }
    if (Read) {
      SetGpr(R, RmField(I), sim::Machine::Current().DrRead(Dr));
    } else {
      sim::Machine::Current().DrWrite(Dr, Gpr(R, RmField(I)));
    }
    R.Skip(I.Address, I.Size);
  }

  // CR4 only: its debugging-extensions bit.
  template <bool Read>
  static void MoveControl(ImageRunner &R, const Instruction &I) {
    if (!RegisterOperand(I) || RegField(I) != 4) {
      R.FailAt(I.Address, "unexpected control register access");
      return;
    }
    if (Read) {
      SetGpr(R, RmField(I), sim::Machine::Current().Cr4Read());
    } else {
      sim::Machine::Current().Cr4Write(Gpr(R, RmField(I)));
    }
    R.Skip(I.Address, I.Size);
  }

  // Privileged or trapping instructions the driver never executes.
  static void Refuse(ImageRunner &R, const Instruction &I) { R.FailAt(I.Address, "unexpected instruction"); }
};

namespace {

using Handler = void (*)(ImageRunner &, const Instruction &);
using H = InstructionHandlers;

struct Opcode {
  uint8_t Byte;
  Handler Run;
};

constexpr Opcode kOneByteOpcodes[] = {
    {0xE4, H::In<H::kByte, H::kImmediate>},   // IN AL, imm8
    {0xE5, H::In<H::kWide, H::kImmediate>},   // IN eAX, imm8
    {0xEC, H::In<H::kByte, H::kDx>},          // IN AL, DX
    {0xED, H::In<H::kWide, H::kDx>},          // IN eAX, DX
    {0xE6, H::Out<H::kByte, H::kImmediate>},  // OUT imm8, AL
    {0xE7, H::Out<H::kWide, H::kImmediate>},  // OUT imm8, eAX
    {0xEE, H::Out<H::kByte, H::kDx>},         // OUT DX, AL
    {0xEF, H::Out<H::kWide, H::kDx>},         // OUT DX, eAX
    {0x90, H::Pause},                         // PAUSE (F3 90)
    {0xF4, H::Refuse},                        // HLT
    {0xFA, H::Refuse},                        // CLI
    {0xFB, H::Refuse},                        // STI
    {0xCC, H::Refuse},                        // INT3
    {0xCD, H::Refuse},                        // INT imm8
    {0xCE, H::Refuse},                        // INTO
    {0xCF, H::Refuse},                        // IRET
    {0x6C, H::Refuse},                        // INSB
    {0x6D, H::Refuse},                        // INSW/INSD
    {0x6E, H::Refuse},                        // OUTSB
    {0x6F, H::Refuse},                        // OUTSW/OUTSD
};

// After the 0x0F escape.
constexpr Opcode kTwoByteOpcodes[] = {
    {0xA2, H::Cpuid},                   // CPUID
    {0x32, H::ReadMsr},                 // RDMSR
    {0x30, H::WriteMsr},                // WRMSR
    {0x31, H::ReadTsc},                 // RDTSC
    {0x21, H::MoveDebug<H::kRead>},     // MOV r64, DRn
    {0x23, H::MoveDebug<H::kWrite>},    // MOV DRn, r64
    {0x20, H::MoveControl<H::kRead>},   // MOV r64, CRn
    {0x22, H::MoveControl<H::kWrite>},  // MOV CRn, r64
    {0x00, H::Refuse},                  // LLDT, LTR and their group
    {0x01, H::Refuse},                  // LGDT, LIDT, INVLPG and their group
    {0x05, H::Refuse},                  // SYSCALL
    {0x06, H::Refuse},                  // CLTS
    {0x07, H::Refuse},                  // SYSRET
    {0x08, H::Refuse},                  // INVD
    {0x09, H::Refuse},                  // WBINVD
    {0x0B, H::Refuse},                  // UD2
    {0x33, H::Refuse},                  // RDPMC
    {0x34, H::Refuse},                  // SYSENTER
    {0x35, H::Refuse},                  // SYSEXIT
};

// The lists above as maps indexed by opcode byte; an empty slot is an
// instruction the emulator runs by itself.
struct OpcodeMap {
  Handler Run[256] = {};
};

template <size_t N>
constexpr OpcodeMap MapOf(const Opcode (&List)[N]) {
  OpcodeMap Map;
  for (const Opcode &Entry : List) {
    Map.Run[Entry.Byte] = Entry.Run;
  }
  return Map;
}

// An opcode listed twice would lose its first handler without a word.
template <size_t N>
constexpr bool EachOnce(const Opcode (&List)[N]) {
  for (size_t I = 0; I < N; ++I) {
    for (size_t J = I + 1; J < N; ++J) {
      if (List[I].Byte == List[J].Byte) {
        return false;
      }
    }
  }
  return true;
}

constexpr uint8_t kEscape = 0x0F;
static_assert(EachOnce(kOneByteOpcodes) && EachOnce(kTwoByteOpcodes));
constexpr OpcodeMap kOneByte = MapOf(kOneByteOpcodes);
constexpr OpcodeMap kTwoByte = MapOf(kTwoByteOpcodes);
static_assert(kOneByte.Run[kEscape] == nullptr, "the escape byte leads to the two-byte map");

}  // namespace

namespace detail {

std::vector<std::pair<uint64_t, uint64_t>> DecodedSpans(const uint8_t *Code, uint64_t Size) {
  // Compilers put at most a few legacy prefixes and a REX byte in front of
  // these opcodes.
  constexpr uint64_t kInFront = 5;
  // Refused instructions that stop the emulator by themselves, whose
  // callbacks report them at their offset: INT3 (also the padding between
  // functions, the most frequent byte here) and UD2. A NOP matters only as
  // PAUSE, after F3.
  auto Stops = [](uint8_t Byte) { return Byte == 0xCC; };
  // IN, OUT and CPUID reach the runner through the emulator's own
  // callbacks for them (OnIn, OnOut, OnCpuid).
  auto Called = [](uint8_t Byte) { return (Byte >= 0xE4 && Byte <= 0xE7) || (Byte >= 0xEC && Byte <= 0xEF); };
  std::vector<std::pair<uint64_t, uint64_t>> Spans;
  for (uint64_t At = 0; At < Size; ++At) {
    const uint8_t Byte = Code[At];
    const bool Decoded = (kOneByte.Run[Byte] != nullptr && !Stops(Byte) && !Called(Byte) &&
                          (Byte != 0x90 || (At > 0 && Code[At - 1] == 0xF3))) ||
                         (Byte == kEscape && At + 1 < Size && kTwoByte.Run[Code[At + 1]] != nullptr &&
                          Code[At + 1] != 0x0B && Code[At + 1] != 0xA2);
    if (!Decoded) {
      continue;
    }
    const uint64_t First = At < kInFront ? 0 : At - kInFront;
    if (!Spans.empty() && First <= Spans.back().second + 1) {
      Spans.back().second = At;
    } else {
      Spans.emplace_back(First, At);
    }
  }
  return Spans;
}

}  // namespace detail

// Without counting, IN, OUT and CPUID come through the emulator's own
// callbacks; what the simulated machine throws stops the run as in OnCode.
template <typename Serve>
static void Serving(ImageRunner &R, Serve &&Body) {
  try {
    Body();
  } catch (...) {
    R.Stopped(std::current_exception());
  }
}

uint32_t ImageRunner::OnIn(uint32_t Port, int Size) {
  uint32_t Value = 0;
  Serving(*this, [&] { Value = sim::Machine::Current().PortRead(static_cast<uint16_t>(Port), Size); });
  return Value;
}

void ImageRunner::OnOut(uint32_t Port, int Size, uint32_t Value) {
  Serving(*this, [&] { InstructionHandlers::PortOut(*this, static_cast<uint16_t>(Port), Size, Value); });
}

void ImageRunner::OnCpuid() {
  Serving(*this, [&] { InstructionHandlers::CpuidAnswer(*this); });
}

void ImageRunner::Stopped(std::exception_ptr Exception) {
  Pending_ = std::move(Exception);
  Stop_ = Stop::Exception;
  uc_emu_stop(Uc_);
}

void ImageRunner::OnInterrupt(uint32_t Number) {
  // INT3 traps after itself: the report names the INT3.
  uint64_t Rip = Reg(UC_X86_REG_RIP);
  if (Number == 3 && Rip > Base_ && Contains(Rip - 1) && Memory_[Rip - 1 - Base_] == 0xCC) {
    --Rip;
  }
  FailAt(Rip, "processor exception " + std::to_string(Number));
}

void ImageRunner::OnInvalid() { FailAt(Reg(UC_X86_REG_RIP), "invalid instruction"); }

void ImageRunner::Skip(uint64_t Address, uint32_t Size) { SetReg(UC_X86_REG_RIP, Address + Size); }

void ImageRunner::OnCode(uint64_t Address, uint32_t Size) {
  const uint8_t *Bytes = Memory_ + (Address - Base_);
  // The emulator calls back once per round of a REP string instruction; the
  // instruction itself counts once, its rounds apart.
  const bool Round = Address == LastAddress_ && Size >= 2 && (Bytes[0] == 0xF3 || Bytes[0] == 0xF2) &&
                     ((Bytes[1] >= 0xA4 && Bytes[1] <= 0xA7) || (Bytes[1] >= 0xAA && Bytes[1] <= 0xAF));
  LastAddress_ = Address;
  if (Round) {
    ++RepeatRounds_;
    return;
  }
  ++Instructions_;
  if (Stop_ != Stop::None) {
    return;
  }
  const uint64_t Left = Base_ + Size_ - Address;
  Instruction Insn;
  Insn.Address = Address;
  Insn.Size = Size;
  uint32_t I = 0;
  while (I < Size && I < Left) {
    const uint8_t B = Bytes[I];
    if (B == 0x66) {
      Insn.OperandSize = true;
    } else if (B == 0xF3) {
      Insn.Repeat = true;
    } else if (B == 0xF2 || B == 0x2E || B == 0x3E || B == 0x26 || B == 0x36 || B == 0x64 || B == 0x65 || B == 0x67 ||
               B == 0xF0) {
    } else {
      break;
    }
    ++I;
  }
  if (I < Size && (Bytes[I] & 0xF0) == 0x40) {
    Insn.Rex = Bytes[I++];
  }
  if (I >= Size) {
    return;
  }
  auto Byte = [&](uint32_t N) -> uint8_t { return N < Size ? Bytes[N] : 0; };
  Handler Run = kOneByte.Run[Bytes[I]];
  if (Bytes[I] == kEscape) {
    Run = kTwoByte.Run[Byte(++I)];
  }
  if (Run == nullptr) {
    return;
  }
  Insn.Next = Byte(I + 1);
  Serving(*this, [&] { Run(*this, Insn); });
}

}  // namespace image
