// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bridge between host and guest code: a host call of a guest address
// faults on the image's pages and runs the emulator; a guest call of host
// code leaves the emulator and calls the host function.
#include <signal.h>
#include <ucontext.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ImageRunnerInternal.h"

namespace image {

using namespace detail;

namespace {

// The registers a guest function may change: the general ones, the flags,
// the vector registers and their control word.
struct GuestRegisters {
  static constexpr int kCount = 16 + 2 + 16 + 1;
  int Ids[kCount];
  uint64_t Values[kCount][2] = {};
  void *Pointers[kCount];

  GuestRegisters() {
    static constexpr int kGeneral[16] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                                         UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_RSP,
                                         UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                                         UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
    int N = 0;
    for (int Id : kGeneral) {
      Ids[N++] = Id;
    }
    Ids[N++] = UC_X86_REG_RIP;
    Ids[N++] = UC_X86_REG_RFLAGS;
    for (int Xmm = 0; Xmm < 16; ++Xmm) {
      Ids[N++] = UC_X86_REG_XMM0 + Xmm;
    }
    Ids[N++] = UC_X86_REG_MXCSR;
    for (int I = 0; I < kCount; ++I) {
      Pointers[I] = Values[I];
    }
  }
  void Save(uc_engine *Uc) { uc_reg_read_batch(Uc, Ids, Pointers, kCount); }
  void Restore(uc_engine *Uc) { uc_reg_write_batch(Uc, Ids, Pointers, kCount); }
};

thread_local uint64_t gBridgeTarget = 0;
struct sigaction gPreviousSegv {};
bool gHandlerInstalled = false;

using HostFunction = uint64_t(__attribute__((ms_abi)) *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                         uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                         uint64_t, uint64_t, uint64_t, uint64_t);

// Where a host call of a guest address lands: it looks to the caller like
// the guest function itself (same convention, arguments in place), takes
// them all and runs the emulator. Extra argument slots read the caller's
// frame and are ignored by the guest.
extern "C" __attribute__((ms_abi, used)) uint64_t ImageRunnerBridge(uint64_t A0, uint64_t A1, uint64_t A2, uint64_t A3,
                                                                    uint64_t A4, uint64_t A5, uint64_t A6, uint64_t A7,
                                                                    uint64_t A8, uint64_t A9, uint64_t A10,
                                                                    uint64_t A11, uint64_t A12, uint64_t A13,
                                                                    uint64_t A14, uint64_t A15) {
  const uint64_t Target = gBridgeTarget;
  ImageRunner *Runner = ImageRunner::Current();
  if (Runner == nullptr || !Runner->Contains(Target)) {
    std::fprintf(stderr, "image runner: host call of %s with no image loaded there\n", Hex(Target).c_str());
    std::abort();
  }
  return Runner->Call(Target, {A0, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11, A12, A13, A14, A15});
}

// The image's pages are not executable on the host. A host call into them
// faults on the fetch; the fault becomes a call of the bridge with the
// caller's registers and stack untouched.
void OnSegv(int Signal, siginfo_t *Info, void *Context) {
  auto *Uc = static_cast<ucontext_t *>(Context);
  const uint64_t Rip = static_cast<uint64_t>(Uc->uc_mcontext.gregs[REG_RIP]);
  ImageRunner *Runner = ImageRunner::Current();
  if (Runner != nullptr && reinterpret_cast<uint64_t>(Info->si_addr) == Rip && Runner->Contains(Rip)) {
    gBridgeTarget = Rip;
    Uc->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(&ImageRunnerBridge);
    return;
  }
  // Not ours: let the previous disposition have the fault when it repeats.
  (void)Signal;
  sigaction(SIGSEGV, &gPreviousSegv, nullptr);
}

// Calls a firmware service or a test's function with the image's arguments.
// The real type is the service's own, which the runner cannot know; every
// one of them takes integer arguments in the same registers and stack slots.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
uint64_t
CallHost(uint64_t Target, const uint64_t (&A)[kArgs]) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the guest calls host code by its address
  const auto Function = reinterpret_cast<HostFunction>(Target);
  return Function(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11], A[12], A[13], A[14], A[15]);
}

}  // namespace

namespace detail {

void InstallSegvHandler() {
  if (gHandlerInstalled) {
    return;
  }
  struct sigaction Action {};
  Action.sa_sigaction = OnSegv;
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, &gPreviousSegv);
  gHandlerInstalled = true;
}

}  // namespace detail

void ImageRunner::HostCall() {
  const uint64_t Rsp = Reg(UC_X86_REG_RSP);
  uint64_t A[kArgs];
  A[0] = Reg(UC_X86_REG_RCX);
  A[1] = Reg(UC_X86_REG_RDX);
  A[2] = Reg(UC_X86_REG_R8);
  A[3] = Reg(UC_X86_REG_R9);
  uint64_t Return = 0;
  if (uc_mem_read(Uc_, Rsp, &Return, 8) != UC_ERR_OK ||
      uc_mem_read(Uc_, Rsp + 0x28, A + 4, size_t{8} * (kArgs - 4)) != UC_ERR_OK) {
    throw ImageFault("image run stopped: call to host code " + Hex(HostTarget_) + " with the stack unmapped");
  }
  // What firmware may rely on at every call: RSP 8 past a 16-byte boundary
  // on entry, the direction flag clear.
  if ((Rsp & 15) != 8) {
    throw ImageFault("image run stopped: call to host code " + Hex(HostTarget_) + " with RSP " + Hex(Rsp) +
                     ", not 8 past a 16-byte boundary; returning to the instruction before the one " + Where(Return));
  }
  if ((Reg(UC_X86_REG_RFLAGS) & kDirectionFlag) != 0) {
    throw ImageFault("image run stopped: call to host code " + Hex(HostTarget_) +
                     " with the direction flag set; returning to the instruction before the one " + Where(Return));
  }
  ++HostCalls_;
  // The guest's registers, kept across the host call, which may run the
  // image again on them. Only the registers the guest can change: a whole
  // context would also reset the emulator's address translation, which
  // then takes a slow path on the first store to every page again.
  GuestRegisters Kept;
  Kept.Save(Uc_);
  const uint64_t Result = CallHost(HostTarget_, A);
  Kept.Restore(Uc_);
  SetReg(UC_X86_REG_RAX, Result);
  SetReg(UC_X86_REG_RSP, Rsp + 8);
  SetReg(UC_X86_REG_RIP, Return);
}

}  // namespace image
