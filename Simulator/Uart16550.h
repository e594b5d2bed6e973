// SPDX-License-Identifier: BSD-2-Clause-Patent
// A 16550 UART on the port or memory bus: the eight byte registers at a
// chosen stride, line status with a transmitter that becomes ready after a
// set number of status reads (or never), and a log of transmitted bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Simulator/Machine.h"

namespace sim {

class Uart16550 : public BusDevice {
 public:
  static constexpr uint32_t kNever = UINT32_MAX;

  // Register n sits at offset n * Stride (1 on the I/O UART, 4 on
  // memory-mapped ones); accesses between registers read 0 and are dropped.
  explicit Uart16550(unsigned Stride = 1) : Stride(Stride) {}

  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

  const unsigned Stride;

  // Transmitter timing, counted in line-status reads: a status read reports
  // THRE (bit 5) or TEMT (bit 6) only once its countdown is 0, and each read
  // counts a non-zero countdown down by one afterwards (kNever stays). Each
  // byte written to the holding register restarts both countdowns from the
  // *AfterWrite values. Set ThreBusy/TemtBusy to start busy.
  uint32_t ThreBusy = 0, TemtBusy = 0;
  uint32_t ThrePollsAfterWrite = 0, TemtPollsAfterWrite = 0;
  void SetNeverReady() { ThreBusy = TemtBusy = ThrePollsAfterWrite = TemtPollsAfterWrite = kNever; }

  // Bytes sent, in order.
  std::vector<uint8_t> Transmitted;
  std::string Text() const { return std::string(Transmitted.begin(), Transmitted.end()); }

  // More than FifoDepth bytes written since a status read last saw the
  // transmitter empty is an overrun: the writer did not wait for it.
  unsigned FifoDepth = 16;
  unsigned Overruns = 0;
  unsigned LineStatusReads = 0;

  // Bytes waiting to be received (line status bit 0).
  std::deque<uint8_t> Receive;

  // The plain registers, as last written.
  uint8_t Ier = 0, Lcr = 0, Mcr = 0, Scr = 0, Fcr = 0, Dll = 0, Dlm = 0;

 private:
  unsigned InFlight_ = 0;
  static void CountDown(uint32_t &Counter) {
    if (Counter != 0 && Counter != kNever) {
      --Counter;
    }
  }
};

}  // namespace sim
