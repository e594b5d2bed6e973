// SPDX-License-Identifier: BSD-2-Clause-Patent
// A call of guest code as the Microsoft x64 convention makes it, run to its
// return, with the checks that the callee kept what the convention says it
// keeps.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "ImageRunnerInternal.h"

namespace image {

using namespace detail;

namespace {

// Registers the Microsoft x64 convention has a callee keep.
constexpr int kKept[] = {UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                         UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
constexpr const char *kKeptNames[] = {"RBX", "RBP", "RSI", "RDI", "R12", "R13", "R14", "R15"};

}  // namespace

uint64_t ImageRunner::Call(uint64_t Address, const std::vector<uint64_t> &Args) {
  if (Args.size() > kArgs) {
    throw ImageFault("image runner: more than 16 arguments");
  }
  uint64_t A[kArgs] = {};
  std::copy(Args.begin(), Args.end(), A);

  // A call made while the guest waits on a host call (a firmware service
  // that calls back into the image) runs below the waiting frame; HostCall
  // gives the waiting guest its registers back afterwards.
  struct Frame {
    unsigned &Depth;
    explicit Frame(unsigned &D) : Depth(++D) {}
    ~Frame() { --Depth; }
  } Guard(Depth_);

  const uint64_t Return = reinterpret_cast<uint64_t>(ReturnPage_);
  uint64_t Top = reinterpret_cast<uint64_t>(Stack_) + StackSize_;
  if (Depth_ > 1) {
    Top = (Reg(UC_X86_REG_RSP) - 0x100) & ~uint64_t{15};
  }
  // Return address, four shadow slots, then arguments five onwards; RSP is
  // 8 past a 16-byte boundary on entry, as after a CALL.
  uint64_t Rsp = Top - uint64_t{8} * (1 + 4 + (kArgs - 4));
  if (Rsp < reinterpret_cast<uint64_t>(Stack_) + kPage) {
    throw ImageFault("image runner: guest stack exhausted");
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the guest stack is host memory at the same address
  std::memcpy(reinterpret_cast<void *>(Rsp), &Return, 8);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the guest stack is host memory at the same address
  std::memcpy(reinterpret_cast<void *>(Rsp + 0x28), A + 4, size_t{8} * (kArgs - 4));
  // Marked values in the registers the callee must keep, checked on return.
  uint64_t Kept[8];
  for (unsigned I = 0; I < 8; ++I) {
    Kept[I] = 0x6B65707400000000ull | (uint64_t{Depth_} << 16) | (I << 8) | 0x5A;
    SetReg(kKept[I], Kept[I]);
  }
  uint64_t KeptXmm[10][2];
  for (unsigned I = 0; I < 10; ++I) {
    KeptXmm[I][0] = 0x786D6D0000000000ull | (uint64_t{Depth_} << 16) | I;
    KeptXmm[I][1] = ~KeptXmm[I][0];
    uc_reg_write(Uc_, UC_X86_REG_XMM6 + static_cast<int>(I), KeptXmm[I]);
  }
  SetReg(UC_X86_REG_RFLAGS, Reg(UC_X86_REG_RFLAGS) & ~kDirectionFlag);
  SetReg(UC_X86_REG_RCX, A[0]);
  SetReg(UC_X86_REG_RDX, A[1]);
  SetReg(UC_X86_REG_R8, A[2]);
  SetReg(UC_X86_REG_R9, A[3]);
  SetReg(UC_X86_REG_RSP, Rsp);
  SetReg(UC_X86_REG_RIP, Address);

  for (;;) {
    Stop_ = Stop::None;
    const uc_err Error = uc_emu_start(Uc_, Reg(UC_X86_REG_RIP), Return, 0, 0);
    const uint64_t Rip = Reg(UC_X86_REG_RIP);
    switch (Stop_) {
      case Stop::Exception: {
        std::exception_ptr Pending = Pending_;
        Pending_ = nullptr;
        std::rethrow_exception(Pending);
      }
      case Stop::Fault:
        throw ImageFault(Fault_);
      case Stop::HostCall:
        HostCall();
        continue;
      case Stop::None:
        break;
    }
    if (Error != UC_ERR_OK) {
      throw ImageFault(std::string("image run stopped: ") + uc_strerror(Error) + ", instruction " + Where(Rip));
    }
    if (Rip == Return) {
      // A broken convention here would break real firmware's caller too.
      const std::string Function = "the image's function at " + Hex(Address) +
                                   (Contains(Address) ? " (image offset " + Hex(Address - Base_) + ")" : "");
      for (unsigned I = 0; I < 8; ++I) {
        if (Reg(kKept[I]) != Kept[I]) {
          throw ImageFault("image run stopped: " + Function + " returned with " + kKeptNames[I] + " changed");
        }
      }
      for (unsigned I = 0; I < 10; ++I) {
        uint64_t Xmm[2] = {};
        uc_reg_read(Uc_, UC_X86_REG_XMM6 + static_cast<int>(I), Xmm);
        if (Xmm[0] != KeptXmm[I][0] || Xmm[1] != KeptXmm[I][1]) {
          throw ImageFault("image run stopped: " + Function + " returned with XMM" + std::to_string(6 + I) +
                           " changed");
        }
      }
      if (Reg(UC_X86_REG_RSP) != Rsp + 8) {
        throw ImageFault("image run stopped: " + Function + " returned with RSP off by " +
                         std::to_string(static_cast<int64_t>(Reg(UC_X86_REG_RSP) - (Rsp + 8))));
      }
      if ((Reg(UC_X86_REG_RFLAGS) & kDirectionFlag) != 0) {
        throw ImageFault("image run stopped: " + Function + " returned with the direction flag set");
      }
      return Reg(UC_X86_REG_RAX);
    }
    throw ImageFault("image run stopped, instruction " + Where(Rip));
  }
}

}  // namespace image
