// SPDX-License-Identifier: BSD-2-Clause-Patent
// The pool services, with fault injection by allocation number, and the
// memory copy and fill services.
#include <cstring>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

namespace {

// Serves pool allocation and freeing plus memory copy and fill. Each allocation that passes the
// level check is numbered and recorded, failed ones with a null buffer, and a test's FailPool hook
// can refuse one by its number. Bind puts these functions in the service table.
bool ValidPoolType(EFI_MEMORY_TYPE Type) {
  // Conventional memory, and the range between the standard types and the
  // OEM range, cannot be pool.
  return (Type < kMaxMemoryType && Type != kConventionalMemory) || Type >= kOemMemoryTypeBase;
}

}  // namespace

struct PoolThunks : ServiceThunks {
  static EFIAPI EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    F().RequireTplAtMost(kTplNotify, "AllocatePool");
    Firmware &Fw = F();
    // Counting starts at 1 and includes requests rejected below, so they use up numbers too.
    const unsigned Number = ++Fw.PoolCalls_;
    PoolAllocation Entry{PoolType, Size, nullptr};
    if (Buffer == nullptr || !ValidPoolType(PoolType)) {
      Fw.Allocations.push_back(Entry);
      return kInvalidParameter;
    }
    // The hook runs before the size test and sees every valid request. A size of exactly 4 GiB
    // still passes.
    if ((Fw.FailPool && Fw.FailPool(Entry, Number)) || Size > (UINTN{1} << 32)) {
      Fw.Allocations.push_back(Entry);
      return kOutOfResources;
    }
    Entry.Buffer = Fw.NewPool(Size);
    Fw.Allocations.push_back(Entry);
    *Buffer = Entry.Buffer;
    return kSuccess;
  }

  static EFIAPI EFI_STATUS FreePool(VOID *Buffer) {
    F().RequireTplAtMost(kTplNotify, "FreePool");
    Firmware &Fw = F();
    ++Fw.FreePoolCalls;
    // A refused free is counted but leaves the block in its list.
    if (Fw.RefuseFreePool != kSuccess) {
      return Fw.RefuseFreePool;
    }
    // The second list holds the buffers LocateHandleBuffer hands out, which callers free here as
    // well.
    for (auto *List : {&Fw.Pool_, &Fw.FirmwarePool_}) {
      for (auto It = List->begin(); It != List->end(); ++It) {
        if (It->get() == Buffer) {
          List->erase(It);
          return kSuccess;
        }
      }
    }
    return kInvalidParameter;
  }

  static EFIAPI VOID CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
    // Using memmove keeps overlapping ranges correct.
    std::memmove(Destination, Source, Length);
  }

  static EFIAPI VOID SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

  static void Bind(Firmware &Fw) {
    using T = PoolThunks;
    Fw.Bs_.AllocatePool = &T::AllocatePool;
    Fw.Bs_.FreePool = &T::FreePool;
    Fw.Bs_.CopyMem = &T::CopyMem;
    Fw.Bs_.SetMem = &T::SetMem;
  }
};

void detail::BindPoolThunks(Firmware &Fw) { PoolThunks::Bind(Fw); }

}  // namespace sim
