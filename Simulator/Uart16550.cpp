// SPDX-License-Identifier: BSD-2-Clause-Patent
// The 16550 model: register file, line status countdowns, transmit log.
#include "Simulator/Uart16550.h"

namespace sim {

namespace {
// Models the UART's registers for bus reads and writes, turning an offset into a register number
// by dividing by Stride. The divisor latch bit in Lcr decides whether registers 0 and 1 mean the
// divisor bytes or the data and Ier. Time passes only through line status reads, which step the
// countdowns that a transmitted byte restarts.
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kLcrDlab = 0x80;
}  // namespace

uint32_t Uart16550::Read(uint64_t Offset, unsigned Width) {
  (void)Width;  // byte registers: wider reads see the byte, zero-extended
  if (Offset % Stride != 0) {
    return 0;
  }
  const bool Dlab = (Lcr & kLcrDlab) != 0;
  switch (Offset / Stride) {
    case 0:
      if (Dlab) {
        return Dll;
      }
      // Reading takes the byte out of the queue; an empty queue reads 0.
      if (!Receive.empty()) {
        const uint8_t Byte = Receive.front();
        Receive.pop_front();
        return Byte;
      }
      return 0;
    case 1:
      return Dlab ? Dlm : Ier;
    case 2:
      return 0x01 | ((Fcr & 0x01) != 0 ? 0xC0 : 0);  // no interrupt pending; FIFO state
    case 3:
      return Lcr;
    case 4:
      return Mcr;
    case 5: {
      ++LineStatusReads;
      // The status is built before the countdowns step: with ThreBusy at 2, two reads report busy
      // and the third reports ready.
      uint8_t Status = Receive.empty() ? 0 : kLsrDataReady;
      if (ThreBusy == 0) {
        Status |= kLsrThre;
      }
      if (TemtBusy == 0) {
        Status |= kLsrTemt;
        InFlight_ = 0;
      }
      CountDown(ThreBusy);
      CountDown(TemtBusy);
      return Status;
    }
    case 6:
      return 0xB0;  // carrier, data set ready, clear to send
    case 7:
      return Scr;
    default:
      return 0;
  }
}

void Uart16550::Write(uint64_t Offset, unsigned Width, uint32_t Value) {
  (void)Width;
  if (Offset % Stride != 0) {
    return;
  }
  const uint8_t Byte = static_cast<uint8_t>(Value);
  const bool Dlab = (Lcr & kLcrDlab) != 0;
  switch (Offset / Stride) {
    case 0:
      if (Dlab) {
        Dll = Byte;
        return;
      }
      Transmitted.push_back(Byte);
      // A byte over the limit is still logged. With a depth of 16, the 17th byte and each one
      // after it count as overruns until a status read reports TEMT.
      if (++InFlight_ > FifoDepth) {
        ++Overruns;
      }
      ThreBusy = ThrePollsAfterWrite;
      TemtBusy = TemtPollsAfterWrite;
      return;
    case 1:
      (Dlab ? Dlm : Ier) = Byte;
      return;
    case 2:
      Fcr = Byte;
      return;
    case 3:
      Lcr = Byte;
      return;
    case 4:
      Mcr = Byte;
      return;
    case 7:
      Scr = Byte;
      return;
    default:
      return;  // line and modem status are read-only
  }
}

}  // namespace sim
