// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loading: the file's headers, sections and base relocations applied as
// firmware applies them, the guest's mappings and stack, and the emulator's
// callbacks; the registers and the report of where a run stopped.
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ImageRunnerInternal.h"
#include "Tests/Common/PeImage.h"

namespace image {

using namespace detail;

namespace {

constexpr uint64_t kStackSize = uint64_t{256} * 1024;

ImageRunner *gCurrent = nullptr;

uint64_t RoundUp(uint64_t Value) { return (Value + kPage - 1) & ~(kPage - 1); }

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
uint32_t InHook(uc_engine *, uint32_t Port, int Size, void *User) {
  return static_cast<ImageRunner *>(User)->OnIn(Port, Size);
}
void OutHook(uc_engine *, uint32_t Port, int Size, uint32_t Value, void *User) {
  static_cast<ImageRunner *>(User)->OnOut(Port, Size, Value);
}
int CpuidHook(uc_engine *, void *User) {
  static_cast<ImageRunner *>(User)->OnCpuid();
  return 1;  // answered: the emulator's own CPUID does not run
}
bool InvalidHook(uc_engine *, void *User) {
  static_cast<ImageRunner *>(User)->OnInvalid();
  return false;
}

void Check(uc_err Error, const char *What) {
  if (Error != UC_ERR_OK) {
    throw ImageFault(std::string("image runner: ") + What + ": " + uc_strerror(Error));
  }
}

}  // namespace

namespace detail {

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%" PRIx64, Value);
  return Text;
}

}  // namespace detail

std::vector<uint8_t> ReadImageFile(const std::string &Path) {
  auto Bytes = pe::ReadFile(Path);
  if (!Bytes) {
    throw ImageFault("cannot read image file " + Path);
  }
  return *Bytes;
}

ImageRunner *ImageRunner::Current() { return gCurrent; }

ImageRunner::ImageRunner(const std::vector<uint8_t> &File, Counting Count) {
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
  if (Count == Counting::Every) {
    Check(uc_hook_add(Uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(CodeHook), this, Base_, Base_ + Size_ - 1),
          "code hook");
  } else {
    // IN, OUT and CPUID through the emulator's callbacks for them, the
    // rest of what the decoder serves or refuses only where it may start:
    // the emulator runs everything else without a callback.
    Check(uc_hook_add(Uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(InHook), this, 1, 0, UC_X86_INS_IN),
          "IN hook");
    Check(uc_hook_add(Uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OutHook), this, 1, 0, UC_X86_INS_OUT),
          "OUT hook");
    Check(uc_hook_add(Uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(CpuidHook), this, 1, 0, UC_X86_INS_CPUID),
          "CPUID hook");
    for (const pe::Section &S : Img.Sections) {
      if (!S.Has(pe::kSectionExecute)) {
        continue;
      }
      const uint64_t Start = Base_ + S.VirtualAddress;
      for (const auto &[First, Last] : DecodedSpans(Memory_ + S.VirtualAddress, S.MemorySize())) {
        Check(uc_hook_add(Uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(CodeHook), this, Start + First,
                          Start + Last),
              "code hook");
      }
    }
  }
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

  Loaded_.assign(Memory_, Memory_ + Size_);
  Check(uc_context_alloc(Uc_, &Registers_), "cannot keep the registers");
  Check(uc_context_save(Uc_, Registers_), "cannot keep the registers");
}

void ImageRunner::Reset() {
  if (Depth_ != 0) {
    throw ImageFault("image runner: reset while the image runs");
  }
  std::memcpy(Memory_, Loaded_.data(), Size_);
  std::memset(Stack_, 0, StackSize_);
  // The windows of host memory stay mapped: each mapping and unmapping
  // costs the emulator far more than a load, and the host's allocator hands
  // the next load much the same regions. They map host memory at its own
  // address, so they stay right while the host keeps the region; when they
  // pile up (the allocator moved on) they are dropped all at once.
  constexpr size_t kKeptWindows = 32;
  if (HostPages_.size() > kKeptWindows) {
    for (const auto &[Start, Size] : HostPages_) {
      uc_mem_unmap(Uc_, Start, Size);
    }
    HostPages_.clear();
  }
  Check(uc_context_restore(Uc_, Registers_), "cannot restore the registers");
  Stop_ = Stop::None;
  Fault_.clear();
  Pending_ = nullptr;
  LastAddress_ = 0;
  if (gCurrent != this) {
    Previous_ = gCurrent;
    gCurrent = this;
  }
}

ImageRunner::~ImageRunner() {
  if (gCurrent == this) {
    gCurrent = Previous_;
  }
  if (Registers_ != nullptr) {
    uc_context_free(Registers_);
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
  Fixed_.emplace_back(Address, Address + Size);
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

}  // namespace image
