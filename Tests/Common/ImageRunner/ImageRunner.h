// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the shipped PE32+ image on the simulated platform under a CPU
// emulator. The image is loaded as firmware loads it (headers, sections,
// base relocations) at an address the host chooses, and its x86-64 code runs
// against the current sim::Machine and sim::Firmware:
//
// - Host memory is visible to the guest at identical addresses, page by page
//   as the guest first touches it, so every pointer the simulator hands out
//   (system table, pool, HOB list, protocol interfaces) means the same on
//   both sides. Host code pages are never mapped as guest code.
// - A guest call or jump to host code (a firmware service, a test's protocol)
//   becomes a host call with the Microsoft x64 convention, which the image
//   uses for every function pointer.
// - A host call of a guest function pointer (an interface the image
//   installed, its entry point) runs the emulator: the image pages are not
//   executable on the host, and the fault is turned into that call.
// - IN/OUT, CPUID, RDMSR/WRMSR, moves to and from DR2/DR3/DR7 and CR4, RDTSC
//   and PAUSE are decoded here and reach the simulated machine.
// - Anything else the runner cannot serve stops the run with ImageFault,
//   naming the address, the instruction bytes and the offset in the image.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct uc_struct;
struct uc_context;

namespace image {

struct ImageFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ImageRunner {
 public:
  // Loads the file's bytes; throws ImageFault when they are not a loadable
  // image. The runner becomes current: host calls of the image's function
  // pointers run on it until another runner is made or this one ends.
  //
  // Counting (the default) sees every instruction the image executes, which
  // Instructions() and RepeatRounds() report. Without it the runner looks
  // only at the instructions it must serve or refuse, found by a scan of
  // the image's code, and runs many times faster; the counts stay 0.
  enum class Counting { Every, None };
  explicit ImageRunner(const std::vector<uint8_t> &File, Counting Count = Counting::Every);
  ~ImageRunner();
  ImageRunner(const ImageRunner &) = delete;
  ImageRunner &operator=(const ImageRunner &) = delete;

  static ImageRunner *Current();

  uint64_t Base() const { return Base_; }
  uint64_t Size() const { return Size_; }
  uint64_t EntryPoint() const { return Base_ + Entry_; }
  bool Contains(uint64_t Address) const { return Address >= Base_ && Address < Base_ + Size_; }

  // Runs guest code at Address with up to 16 integer arguments and returns RAX.
  uint64_t Call(uint64_t Address, const std::vector<uint64_t> &Args);

  // Puts the image back as it was just loaded, without loading and
  // relocating it again: its memory and the emulator's registers from the
  // snapshot taken when the runner was made, the stack cleared, the host
  // pages the guest has touched since forgotten (the host may have freed or
  // reused them), and the runner current again. The next call is a first
  // load's.
  void Reset();

  // Instructions executed inside the image since the runner was made; code
  // of the host (firmware services, devices) is not counted.
  uint64_t Instructions() const { return Instructions_; }
  // Rounds of REP string instructions after their first (a copy of N bytes
  // by REP MOVSB is one instruction and N - 1 further rounds).
  uint64_t RepeatRounds() const { return RepeatRounds_; }
  // Calls from the image to host code.
  uint64_t HostCalls() const { return HostCalls_; }

  // Reached from the emulator's callbacks.
  void OnCode(uint64_t Address, uint32_t Size);
  bool OnUnmapped(int Type, uint64_t Address, int Size);
  void OnInterrupt(uint32_t Number);
  void OnInvalid();
  bool OnProtection(int Type, uint64_t Address, int Size);
  uint32_t OnIn(uint32_t Port, int Size);
  void OnOut(uint32_t Port, int Size, uint32_t Value);
  void OnCpuid();
  // Ends the run with what a callback caught; Call rethrows it.
  void Stopped(std::exception_ptr Exception);

 private:
  uc_struct *Uc_ = nullptr;
  uint8_t *Memory_ = nullptr;  // the loaded image, host-allocated
  uint64_t Base_ = 0, Size_ = 0, Entry_ = 0;
  uint8_t *Stack_ = nullptr;
  uint64_t StackSize_ = 0;
  uint8_t *ReturnPage_ = nullptr;  // holds the address guest code returns to
  uint64_t Instructions_ = 0;
  uint64_t RepeatRounds_ = 0;
  uint64_t LastAddress_ = 0;
  uint64_t HostCalls_ = 0;
  unsigned Depth_ = 0;
  ImageRunner *Previous_ = nullptr;
  // The loaded and relocated image and the registers as made, for Reset;
  // the host pages mapped into the guest on demand since.
  std::vector<uint8_t> Loaded_;
  uc_context *Registers_ = nullptr;
  // [start, size) of the windows of host memory mapped into the guest on
  // demand since, and [start, end) of the image's own mappings.
  std::vector<std::pair<uint64_t, uint64_t>> HostPages_;
  std::vector<std::pair<uint64_t, uint64_t>> Fixed_;

  // Set by a callback that stopped the run.
  enum class Stop { None, HostCall, Fault, Exception };
  Stop Stop_ = Stop::None;
  uint64_t HostTarget_ = 0;
  std::string Fault_;
  std::exception_ptr Pending_;

  void Map(uint64_t Address, uint64_t Size, uint32_t Prot, void *Host);
  uint64_t Reg(int Id) const;
  void SetReg(int Id, uint64_t Value);
  void HostCall();
  std::string Where(uint64_t Rip) const;
  void FailAt(uint64_t Rip, const std::string &What);
  void Skip(uint64_t Address, uint32_t Size);

  // The decoder's handlers, one per opcode the runner serves.
  friend struct InstructionHandlers;
};

// Reads an image file; throws ImageFault when it cannot be read.
std::vector<uint8_t> ReadImageFile(const std::string &Path);

}  // namespace image
