// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-print protocol: each message captured with its level, format,
// argument slots and the text firmware would print.
#include <utility>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

struct DebugPrintThunks : ServiceThunks {
  static EFIAPI VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
    SlotReader Slots{Marker, {}};
    DebugMessage Message;
    Message.Level = ErrorLevel;
    Message.Format = Format != nullptr ? Format : "";
    Message.Text = FormatMessage(Format, Slots);
    Message.Args = std::move(Slots.Taken);
    F().Messages.push_back(std::move(Message));
  }

  static void Bind(Firmware &Fw) {
    using T = DebugPrintThunks;
    Fw.DebugPrint_.DebugPrint = &T::DebugPrint;
  }
};

void detail::BindDebugPrintThunks(Firmware &Fw) { DebugPrintThunks::Bind(Fw); }

}  // namespace sim
