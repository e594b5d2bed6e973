// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host memory seen by the guest: a page of host data mapped at its own
// address when the guest first touches it, a fetch of host code turned into
// a host call, and every other access stopping the run.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ImageRunnerInternal.h"

namespace image {

using namespace detail;

namespace {

constexpr uint64_t kWindow = 1ull << 20;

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

}  // namespace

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
  // Not the page alone but a window of the host region around it, up to
  // kWindow either side and clear of what is mapped already: a load touches
  // a few regions and many pages, and each mapping costs the emulator more
  // than the accesses it serves.
  const uint64_t Page = Address & ~(kPage - 1);
  uint64_t First = std::max(Region.Start, Page > kWindow ? Page - kWindow : 0);
  uint64_t End = std::min(Region.End, Page + kWindow);
  auto Clear = [&](uint64_t Start, uint64_t Stop) {
    if (Stop <= Page) {
      First = std::max(First, Stop);
    } else if (Start > Page) {
      End = std::min(End, Start);
    }
  };
  for (const auto &[Start, Stop] : Fixed_) {
    Clear(Start, Stop);
  }
  for (const auto &[Start, Size] : HostPages_) {
    Clear(Start, Start + Size);
  }
  const uint32_t Prot = UC_PROT_READ | (Region.Write ? UC_PROT_WRITE : 0);
  if (First > Page || End <= Page ||
      // NOLINTNEXTLINE(performance-no-int-to-ptr): host pages are mapped into the guest at their own address
      uc_mem_map_ptr(Uc_, First, End - First, Prot, reinterpret_cast<void *>(First)) != UC_ERR_OK) {
    return false;
  }
  HostPages_.emplace_back(First, End - First);
  return true;
}

bool ImageRunner::OnProtection(int Type, uint64_t Address, int Size) {
  const char *What = Type == UC_MEM_WRITE_PROT ? "write of " : Type == UC_MEM_FETCH_PROT ? "fetch of " : "read of ";
  FailAt(Reg(UC_X86_REG_RIP), What + std::to_string(Size) + " bytes at protected address " + Hex(Address));
  return false;
}

}  // namespace image
