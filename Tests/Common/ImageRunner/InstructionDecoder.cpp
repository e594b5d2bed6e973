// SPDX-License-Identifier: BSD-2-Clause-Patent
// The instructions the image runs that reach the simulated machine (port
// and model-specific register accesses, CPUID, debug and control registers,
// the time-stamp counter, PAUSE), decoded before the emulator executes them,
// and those that stop the run.
#include <unicorn/unicorn.h>

#include <exception>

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

void ImageRunner::OnInterrupt(uint32_t Number) {
  FailAt(Reg(UC_X86_REG_RIP), "processor exception " + std::to_string(Number));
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
  uint32_t I = 0;
  bool OperandSize = false, Repeat = false;
  uint8_t Rex = 0;
  while (I < Size && I < Left) {
    const uint8_t B = Bytes[I];
    if (B == 0x66) {
      OperandSize = true;
    } else if (B == 0xF3) {
      Repeat = true;
    } else if (B == 0xF2 || B == 0x2E || B == 0x3E || B == 0x26 || B == 0x36 || B == 0x64 || B == 0x65 || B == 0x67 ||
               B == 0xF0) {
    } else {
      break;
    }
    ++I;
  }
  if (I < Size && (Bytes[I] & 0xF0) == 0x40) {
    Rex = Bytes[I++];
  }
  if (I >= Size) {
    return;
  }
  const uint8_t Op = Bytes[I];
  const uint8_t Op2 = I + 1 < Size ? Bytes[I + 1] : 0;
  sim::Machine &M = sim::Machine::Current();
  auto Gpr = [&](unsigned N) { return Reg(kGpr[N]); };
  auto SetGpr = [&](unsigned N, uint64_t V) { SetReg(kGpr[N], V); };
  auto Width = [&]() -> unsigned { return OperandSize ? 2 : 4; };

  try {
    switch (Op) {
      case 0xE4:
      case 0xE5:
      case 0xEC:
      case 0xED: {  // IN
        const unsigned W = (Op == 0xE4 || Op == 0xEC) ? 1 : Width();
        const uint16_t Port = (Op == 0xE4 || Op == 0xE5) ? Op2 : static_cast<uint16_t>(Gpr(2));
        const uint32_t Value = M.PortRead(Port, W);
        const uint64_t Rax = Gpr(0);
        SetGpr(0, W == 1   ? (Rax & ~uint64_t{0xFF}) | (Value & 0xFF)
                  : W == 2 ? (Rax & ~uint64_t{0xFFFF}) | (Value & 0xFFFF)
                           : uint64_t{Value});
        Skip(Address, Size);
        return;
      }
      case 0xE6:
      case 0xE7:
      case 0xEE:
      case 0xEF: {  // OUT
        const unsigned W = (Op == 0xE6 || Op == 0xEE) ? 1 : Width();
        const uint16_t Port = (Op == 0xE6 || Op == 0xE7) ? Op2 : static_cast<uint16_t>(Gpr(2));
        const uint64_t Rax = Gpr(0);
        const uint32_t Value = static_cast<uint32_t>(W == 1 ? Rax & 0xFF : W == 2 ? Rax & 0xFFFF : Rax & 0xFFFFFFFF);
        if (W == 4 && Port == sim::DebugTool::kPort) {
          // The tool traps this OUT and reads its request from EDX, EAX, EBX.
          M.TrapWrite(static_cast<uint32_t>(Gpr(2)), Value, static_cast<uint32_t>(Gpr(3)));
        } else {
          M.PortWrite(Port, W, Value);
        }
        Skip(Address, Size);
        return;
      }
      case 0x90:
        if (Repeat) {  // PAUSE
          M.Pause();
          Skip(Address, Size);
        }
        return;
      case 0x0F:
        break;
      case 0xF4:
      case 0xFA:
      case 0xFB:
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0x6C:
      case 0x6D:
      case 0x6E:
      case 0x6F:
        FailAt(Address, "unexpected instruction");
        return;
      default:
        return;
    }
    const uint8_t ModRm = I + 2 < Size ? Bytes[I + 2] : 0;
    const unsigned RegField = ((ModRm >> 3) & 7) | ((Rex & 4) ? 8 : 0);
    const unsigned RmField = (ModRm & 7) | ((Rex & 1) ? 8 : 0);
    switch (Op2) {
      case 0xA2: {  // CPUID
        const uint32_t Leaf = static_cast<uint32_t>(Gpr(0));
        const uint32_t Ebx = static_cast<uint32_t>(Gpr(3));
        if (Leaf == kSimulatorQueryLeaf) {
          const uint16_t Si = M.CpuidSi(Leaf, Ebx);
          SetGpr(6, (Gpr(6) & ~uint64_t{0xFFFF}) | Si);
          SetGpr(0, 0);
          SetGpr(3, 0);
          SetGpr(1, 0);
          SetGpr(2, 0);
        } else {
          const sim::CpuidResult R = M.CpuidQuery(Leaf, Ebx);
          SetGpr(0, R.Eax);
          SetGpr(3, R.Ebx);
          SetGpr(1, R.Ecx);
          SetGpr(2, R.Edx);
        }
        Skip(Address, Size);
        return;
      }
      case 0x32: {  // RDMSR
        const uint64_t Value = M.MsrRead(static_cast<uint32_t>(Gpr(1)));
        SetGpr(0, Value & 0xFFFFFFFF);
        SetGpr(2, Value >> 32);
        Skip(Address, Size);
        return;
      }
      case 0x30:  // WRMSR
        M.MsrWrite(static_cast<uint32_t>(Gpr(1)), (Gpr(2) << 32) | (Gpr(0) & 0xFFFFFFFF));
        Skip(Address, Size);
        return;
      case 0x31: {  // RDTSC
        const uint64_t Value = M.TscRead();
        SetGpr(0, Value & 0xFFFFFFFF);
        SetGpr(2, Value >> 32);
        Skip(Address, Size);
        return;
      }
      case 0x21:  // MOV r64, DRn
      case 0x23:  // MOV DRn, r64
        if ((ModRm >> 6) != 3 || !(RegField == 2 || RegField == 3 || RegField == 7)) {
          FailAt(Address, "unexpected debug register access");
          return;
        }
        if (Op2 == 0x21) {
          SetGpr(RmField, M.DrRead(RegField));
        } else {
          M.DrWrite(RegField, Gpr(RmField));
        }
        Skip(Address, Size);
        return;
      case 0x20:  // MOV r64, CRn
      case 0x22:  // MOV CRn, r64
        if ((ModRm >> 6) != 3 || RegField != 4) {
          FailAt(Address, "unexpected control register access");
          return;
        }
        if (Op2 == 0x20) {
          SetGpr(RmField, M.Cr4Read());
        } else {
          M.Cr4Write(Gpr(RmField));
        }
        Skip(Address, Size);
        return;
      case 0x00:
      case 0x01:
      case 0x05:
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x09:
      case 0x0B:
      case 0x33:
      case 0x34:
      case 0x35:
        FailAt(Address, "unexpected instruction");
        return;
      default:
        return;
    }
  } catch (...) {
    Pending_ = std::current_exception();
    Stop_ = Stop::Exception;
    uc_emu_stop(Uc_);
  }
}

}  // namespace image
