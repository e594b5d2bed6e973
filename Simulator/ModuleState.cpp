// SPDX-License-Identifier: BSD-2-Clause-Patent
// Puts the driver's module globals back as a first load finds them. Every
// such global is placed in the section "module_state" (see MODULE_STATE), so
// one pristine copy of that section, taken before any test runs, restores
// them all.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Simulator/Firmware.h"

extern "C" {
// Provided by the linker when at least one global lives in the section.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name for the section's start
extern uint8_t __start_module_state[] __attribute__((weak));
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name for the section's end
extern uint8_t __stop_module_state[] __attribute__((weak));
}

namespace sim {

namespace {

std::vector<uint8_t> &Pristine() {
  static std::vector<uint8_t> Copy;
  return Copy;
}

size_t SectionSize() {
  if (__start_module_state == nullptr || __stop_module_state == nullptr) {
    return 0;
  }
  return static_cast<size_t>(__stop_module_state - __start_module_state);
}

// Runs before ordinary static constructors, while the section still holds
// the image's initial data.
__attribute__((constructor(101))) void TakePristineCopy() {
  const size_t Size = SectionSize();
  Pristine().assign(__start_module_state, __start_module_state + Size);
}

}  // namespace

void ResetModuleState() {
  const size_t Size = SectionSize();
  if (Size != 0) {
    std::memcpy(__start_module_state, Pristine().data(), Size);
  }
}

void PoisonModuleState() {
  const size_t Size = SectionSize();
  if (Size != 0) {
    std::memset(__start_module_state, kUnloadedFill, Size);
  }
}

bool InModuleState(const void *Address) {
  const auto *At = static_cast<const uint8_t *>(Address);
  return SectionSize() != 0 && At >= __start_module_state && At < __stop_module_state;
}

}  // namespace sim
