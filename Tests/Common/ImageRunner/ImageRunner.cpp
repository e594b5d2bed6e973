// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ImageRunner.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "Simulator/DebugTool.h"
#include "Simulator/Machine.h"
#include "Tests/Common/PeImage.h"

namespace image {

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kStackSize = 256 * 1024;
// The leaf whose SI answer tells the simulator from a real processor; the
// image asks it with the other registers saved around CPUID.
constexpr uint32_t kSimulatorQueryLeaf = 0xBACCD00Bu;
constexpr unsigned kArgs = 16;

ImageRunner *gCurrent = nullptr;
thread_local uint64_t gBridgeTarget = 0;
struct sigaction gPreviousSegv {};
bool gHandlerInstalled = false;

uint64_t RoundUp(uint64_t Value) { return (Value + kPage - 1) & ~(kPage - 1); }

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%" PRIx64, Value);
  return Text;
}

// One line of /proc/self/maps that holds Address.
struct HostRegion {
  uint64_t Start = 0, End = 0;
  bool Read = false, Write = false, Execute = false;
  std::string Name;
};

std::vector<HostRegion> ReadHostRegions() {
  std::vector<HostRegion> Regions;
  std::unique_ptr<FILE, int (*)(FILE *)> Maps(std::fopen("/proc/self/maps", "r"), std::fclose);
  if (!Maps) {
    return Regions;
  }
  char Line[512];
  while (std::fgets(Line, sizeof Line, Maps.get()) != nullptr) {
    HostRegion R;
    char Perms[8] = {};
    int Consumed = 0;
    if (std::sscanf(Line, "%" SCNx64 "-%" SCNx64 " %7s %*s %*s %*s%n", &R.Start, &R.End, Perms, &Consumed) < 3) {
      continue;
    }
    R.Read = Perms[0] == 'r';
    R.Write = Perms[1] == 'w';
    R.Execute = Perms[2] == 'x';
    std::string Name = Line + Consumed;
    while (!Name.empty() && (Name.back() == '\n' || Name.front() == ' ')) {
      Name.back() == '\n' ? Name.pop_back() : (void)Name.erase(0, 1);
    }
    R.Name = Name;
    Regions.push_back(R);
  }
  return Regions;  // the kernel lists them in address order
}

// The host's mappings as last read; Fresh reads them again (regions come,
// go and change protection as the host allocates).
bool FindHostRegion(uint64_t Address, HostRegion &Out, bool Fresh) {
  static std::vector<HostRegion> Regions;
  if (Fresh || Regions.empty()) {
    Regions = ReadHostRegions();
  }
  auto It = std::upper_bound(Regions.begin(), Regions.end(), Address,
                             [](uint64_t A, const HostRegion &R) { return A < R.End; });
  if (It == Regions.end() || Address < It->Start) {
    return false;
  }
  Out = *It;
  return true;
}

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
  ImageRunner *Runner = gCurrent;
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
  const auto Function = reinterpret_cast<HostFunction>(Target);
  return Function(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11], A[12], A[13], A[14], A[15]);
}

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

// Emulator callbacks: forward to the runner in user data.
void CodeHook(uc_engine *, uint64_t Address, uint32_t Size, void *User) {
  static_cast<ImageRunner *>(User)->OnCode(Address, Size);
}
bool UnmappedHook(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  return static_cast<ImageRunner *>(User)->OnUnmapped(Type, Address, Size);
}
bool ProtectionHook(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  return static_cast<ImageRunner *>(User)->OnProtection(Type, Address, Size);
}
void InterruptHook(uc_engine *, uint32_t Number, void *User) { static_cast<ImageRunner *>(User)->OnInterrupt(Number); }
bool InvalidHook(uc_engine *, void *User) {
  static_cast<ImageRunner *>(User)->OnInvalid();
  return false;
}

constexpr int kGpr[16] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX,
                          UC_X86_REG_RSP, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                          UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                          UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};

// Registers the Microsoft x64 convention has a callee keep.
constexpr int kKept[] = {UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                         UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
constexpr const char *kKeptNames[] = {"RBX", "RBP", "RSI", "RDI", "R12", "R13", "R14", "R15"};
constexpr uint64_t kDirectionFlag = 1u << 10;

void Check(uc_err Error, const char *What) {
  if (Error != UC_ERR_OK) {
    throw ImageFault(std::string("image runner: ") + What + ": " + uc_strerror(Error));
  }
}

}  // namespace

std::vector<uint8_t> ReadImageFile(const std::string &Path) {
  auto Bytes = pe::ReadFile(Path);
  if (!Bytes) {
    throw ImageFault("cannot read image file " + Path);
  }
  return *Bytes;
}

ImageRunner *ImageRunner::Current() { return gCurrent; }

ImageRunner::ImageRunner(const std::vector<uint8_t> &File) {
  pe::Image Img;
  std::string Error;
  if (!pe::Parse(File, Img, Error)) {
    throw ImageFault("not a loadable image: " + Error);
  }
  if (Img.Machine != pe::kMachineAmd64 || Img.SectionAlignment % kPage != 0 || Img.SizeOfImage == 0 ||
      Img.SizeOfHeaders > Img.SizeOfImage) {
    throw ImageFault("not a loadable image: an x86-64 image with sections on 4 KiB pages is expected");
  }
  std::vector<pe::Relocation> Relocations;
  if (!pe::ReadBaseRelocations(File, Img, Relocations, Error)) {
    throw ImageFault("not a loadable image: " + Error);
  }

  Size_ = RoundUp(Img.SizeOfImage);
  void *Memory = mmap(nullptr, Size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    throw ImageFault("image runner: no memory for the image");
  }
  Memory_ = static_cast<uint8_t *>(Memory);
  Base_ = reinterpret_cast<uint64_t>(Memory_);
  Entry_ = Img.AddressOfEntryPoint;

  // As firmware loads it: headers, then each section's file data, the rest
  // of its memory zero.
  std::memcpy(Memory_, File.data(), std::min<uint64_t>(Img.SizeOfHeaders, File.size()));
  for (const pe::Section &S : Img.Sections) {
    if (uint64_t{S.VirtualAddress} + S.MemorySize() > Size_) {
      throw ImageFault("not a loadable image: section " + S.Name + " lies outside the image");
    }
    const uint64_t Copy = std::min<uint64_t>(S.RawSize, S.MemorySize());
    if (Copy != 0) {
      std::memcpy(Memory_ + S.VirtualAddress, File.data() + S.RawPointer, Copy);
    }
  }
  const uint64_t Delta = Base_ - Img.ImageBase;
  for (const pe::Relocation &R : Relocations) {
    if (R.Type == pe::kRelocAbsolute) {
      continue;
    }
    if (R.Type != pe::kRelocDir64 || uint64_t{R.Rva} + 8 > Size_) {
      throw ImageFault("not a loadable image: relocation of type " + std::to_string(R.Type) + " at " + Hex(R.Rva));
    }
    uint64_t Value;
    std::memcpy(&Value, Memory_ + R.Rva, 8);
    Value += Delta;
    std::memcpy(Memory_ + R.Rva, &Value, 8);
  }

  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &Uc_), "cannot open the emulator");
  // Headers are read-only; each section gets the protection it asks for.
  const uint64_t FirstSection = Img.Sections.empty() ? Size_ : Img.Sections.front().VirtualAddress;
  Map(Base_,
      RoundUp(std::max<uint64_t>(Img.SizeOfHeaders, 1)) <= FirstSection ? FirstSection : RoundUp(Img.SizeOfHeaders),
      UC_PROT_READ, Memory_);
  for (const pe::Section &S : Img.Sections) {
    uint32_t Prot = 0;
    Prot |= S.Has(pe::kSectionRead) ? UC_PROT_READ : 0;
    Prot |= S.Has(pe::kSectionWrite) ? UC_PROT_WRITE : 0;
    Prot |= S.Has(pe::kSectionExecute) ? UC_PROT_EXEC : 0;
    if (S.MemorySize() != 0) {
      Map(Base_ + S.VirtualAddress, RoundUp(S.MemorySize()), Prot, Memory_ + S.VirtualAddress);
    }
  }

  StackSize_ = kStackSize;
  Memory = mmap(nullptr, StackSize_ + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    throw ImageFault("image runner: no memory for the stack");
  }
  Stack_ = static_cast<uint8_t *>(Memory);
  ReturnPage_ = Stack_ + StackSize_;
  ReturnPage_[0] = 0xF4;  // never executed: the run ends on reaching it
  Map(reinterpret_cast<uint64_t>(Stack_), StackSize_, UC_PROT_READ | UC_PROT_WRITE, Stack_);
  Map(reinterpret_cast<uint64_t>(ReturnPage_), kPage, UC_PROT_READ | UC_PROT_EXEC, ReturnPage_);

  uc_hook Hook;
  Check(uc_hook_add(Uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(CodeHook), this, Base_, Base_ + Size_ - 1),
        "code hook");
  Check(uc_hook_add(Uc_, &Hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(UnmappedHook), this, 1, 0),
        "memory hook");
  Check(uc_hook_add(Uc_, &Hook, UC_HOOK_MEM_PROT, reinterpret_cast<void *>(ProtectionHook), this, 1, 0),
        "protection hook");
  Check(uc_hook_add(Uc_, &Hook, UC_HOOK_INTR, reinterpret_cast<void *>(InterruptHook), this, 1, 0), "interrupt hook");
  Check(uc_hook_add(Uc_, &Hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(InvalidHook), this, 1, 0),
        "invalid instruction hook");

  InstallSegvHandler();
  Previous_ = gCurrent;
  gCurrent = this;
}

ImageRunner::~ImageRunner() {
  if (gCurrent == this) {
    gCurrent = Previous_;
  }
  if (Uc_ != nullptr) {
    uc_close(Uc_);
  }
  if (Stack_ != nullptr) {
    munmap(Stack_, StackSize_ + kPage);
  }
  if (Memory_ != nullptr) {
    munmap(Memory_, Size_);
  }
}

void ImageRunner::Map(uint64_t Address, uint64_t Size, uint32_t Prot, void *Host) {
  Check(uc_mem_map_ptr(Uc_, Address, Size, Prot, Host), "cannot map guest memory");
}

uint64_t ImageRunner::Reg(int Id) const {
  uint64_t Value = 0;
  uc_reg_read(Uc_, Id, &Value);
  return Value;
}

void ImageRunner::SetReg(int Id, uint64_t Value) { uc_reg_write(Uc_, Id, &Value); }

std::string ImageRunner::Where(uint64_t Rip) const {
  std::ostringstream Out;
  Out << "at " << Hex(Rip);
  if (Contains(Rip)) {
    Out << " (image offset " << Hex(Rip - Base_) << "), bytes";
    for (uint64_t I = 0; I < 15 && Rip + I < Base_ + Size_; ++I) {
      char Byte[4];
      std::snprintf(Byte, sizeof Byte, " %02x", Memory_[Rip - Base_ + I]);
      Out << Byte;
    }
  } else {
    Out << " (outside the image)";
  }
  return Out.str();
}

void ImageRunner::FailAt(uint64_t Rip, const std::string &What) {
  if (Stop_ == Stop::None) {
    Stop_ = Stop::Fault;
    Fault_ = "image run stopped: " + What + ", instruction " + Where(Rip);
  }
  uc_emu_stop(Uc_);
}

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
  uint64_t Rsp = Top - 8 * (1 + 4 + (kArgs - 4));
  if (Rsp < reinterpret_cast<uint64_t>(Stack_) + kPage) {
    throw ImageFault("image runner: guest stack exhausted");
  }
  std::memcpy(reinterpret_cast<void *>(Rsp), &Return, 8);
  std::memcpy(reinterpret_cast<void *>(Rsp + 0x28), A + 4, 8 * (kArgs - 4));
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

void ImageRunner::HostCall() {
  const uint64_t Rsp = Reg(UC_X86_REG_RSP);
  uint64_t A[kArgs];
  A[0] = Reg(UC_X86_REG_RCX);
  A[1] = Reg(UC_X86_REG_RDX);
  A[2] = Reg(UC_X86_REG_R8);
  A[3] = Reg(UC_X86_REG_R9);
  uint64_t Return = 0;
  if (uc_mem_read(Uc_, Rsp, &Return, 8) != UC_ERR_OK ||
      uc_mem_read(Uc_, Rsp + 0x28, A + 4, 8 * (kArgs - 4)) != UC_ERR_OK) {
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
  uc_context *Saved = nullptr;
  uc_context_alloc(Uc_, &Saved);
  uc_context_save(Uc_, Saved);
  std::unique_ptr<uc_context, uc_err (*)(uc_context *)> Keep(Saved, uc_context_free);
  const uint64_t Result = CallHost(HostTarget_, A);
  uc_context_restore(Uc_, Saved);
  SetReg(UC_X86_REG_RAX, Result);
  SetReg(UC_X86_REG_RSP, Rsp + 8);
  SetReg(UC_X86_REG_RIP, Return);
}

bool ImageRunner::OnUnmapped(int Type, uint64_t Address, int Size) {
  const uint64_t Rip = Reg(UC_X86_REG_RIP);
  const bool Write = Type == UC_MEM_WRITE_UNMAPPED;
  const bool Fetch = Type == UC_MEM_FETCH_UNMAPPED;
  // Host code for a fetch; readable (for a write, writable) host data that
  // is no code otherwise. The regions last read answer most faults; only
  // when they refuse is the host asked again.
  HostRegion Region;
  auto Serves = [&](bool Fresh) {
    if (!FindHostRegion(Address, Region, Fresh) || !Region.Read || Region.Name == "[vvar]" ||
        Region.Name == "[vsyscall]") {
      return false;
    }
    return Fetch ? Region.Execute && !Region.Write : !Region.Execute && (!Write || Region.Write);
  };
  const bool Host = Serves(false) || Serves(true);
  if (Fetch) {
    if (Host) {
      Stop_ = Stop::HostCall;
      HostTarget_ = Address;
      return false;
    }
    // The fetch address is the target; the stack top says where the call came from.
    uint64_t From = 0;
    uc_mem_read(Uc_, Reg(UC_X86_REG_RSP), &From, 8);
    if (Stop_ == Stop::None) {
      Stop_ = Stop::Fault;
      Fault_ = "image run stopped: call or jump to unmapped address " + Hex(Address) +
               ", called from the instruction before the one " + Where(From);
    }
    return false;
  }
  if (!Host) {
    FailAt(Rip, std::string(Write ? "write of " : "read of ") + std::to_string(Size) + " bytes at unmapped address " +
                    Hex(Address));
    return false;
  }
  const uint64_t Page = Address & ~(kPage - 1);
  const uint32_t Prot = UC_PROT_READ | (Region.Write ? UC_PROT_WRITE : 0);
  return uc_mem_map_ptr(Uc_, Page, kPage, Prot, reinterpret_cast<void *>(Page)) == UC_ERR_OK;
}

bool ImageRunner::OnProtection(int Type, uint64_t Address, int Size) {
  const char *What = Type == UC_MEM_WRITE_PROT ? "write of " : Type == UC_MEM_FETCH_PROT ? "fetch of " : "read of ";
  FailAt(Reg(UC_X86_REG_RIP), What + std::to_string(Size) + " bytes at protected address " + Hex(Address));
  return false;
}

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
