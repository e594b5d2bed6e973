// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the simulated firmware's own files share; tests and tools use
// Simulator/Firmware.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Simulator/Firmware.h"

namespace sim::detail {

// Ends the run with a message: something asked what no firmware gives.
[[noreturn]] void Fatal(const std::string &Why);

std::u16string NameOf(const CHAR16 *Name);
std::string Narrow(const std::u16string &Text);

// The 8-byte argument slots of a debug message, read in order; Taken keeps
// what was read.
struct SlotReader {
  const UINT64 *Marker;
  std::vector<uint64_t> Taken;
  uint64_t Next() {
    const uint64_t Value = Marker != nullptr ? Marker[Taken.size()] : 0;
    Taken.push_back(Value);
    return Value;
  }
};

// A debug message as firmware prints it, one slot taken per conversion.
std::string FormatMessage(const char *Format, SlotReader &Slots);

// Fills the boot and runtime service tables, the PCD slots and the
// debug-print protocol of Fw with the service thunks.
void BindServiceThunks(Firmware &Fw);

// What every group of service thunks starts from: the firmware the call
// is for.
struct ServiceThunks {
  static Firmware &F() { return Firmware::Current(); }
};

// The function slots of a service table, after its header, in the
// standard's order.
inline void **SlotsOf(void *Table) {
  return reinterpret_cast<void **>(static_cast<uint8_t *>(Table) + platform::kTableHeaderSize);
}

// Each group's thunks into their slots of Fw's tables.
void BindTplEventThunks(Firmware &Fw);
void BindPoolThunks(Firmware &Fw);
void BindProtocolThunks(Firmware &Fw);
void BindVariableThunks(Firmware &Fw);
void BindPcdThunks(Firmware &Fw);
void BindDebugPrintThunks(Firmware &Fw);

}  // namespace sim::detail
