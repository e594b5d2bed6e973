// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor clock from the current P-state and the time-stamp-counter wait.
#include <cstdint>
#include <vector>

#include "ErrorStop/ProcessorDelay.h"
#include "SimFixture.h"

namespace {

using sim::AccessKind;

constexpr uint32_t kStatus = 0xC0010063;
constexpr uint32_t kDefinition0 = 0xC0010064;

class DelayTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Decoys in every definition register: 200 MHz, so reading the wrong
    // one gives a wrong clock.
    for (uint32_t N = 0; N < 8; N++) {
      Machine.Msrs[kDefinition0 + N] = 0x0101;
    }
  }

  size_t Pauses() const { return Machine.TraceOf({AccessKind::Pause}).size(); }

  // Pauses a delay makes when reads leave the counter alone and each PAUSE
  // moves it by Step: floor(ticks / Step) + 1. The counter starts near its
  // top so that a far too long wait wraps and ends at once instead of
  // spinning for ages.
  size_t DelayPauses(uint64_t Microseconds, uint64_t Step) {
    Machine.Trace.clear();
    Machine.Tsc = UINT64_MAX - 2 * Step - 1;
    Machine.TscPerRead = 0;
    Machine.TscPerPause = Step;
    EXPECT_EQ(DelayMicroseconds(Microseconds), Microseconds);
    return Pauses();
  }

  // The delay waits exactly Ticks: a step of Ticks lands on the end, which
  // still waits (two pauses), and a step of Ticks + 1 passes it (one).
  void ExpectDelayTicks(uint64_t Microseconds, uint64_t Ticks) {
    if (Ticks == 0) {
      EXPECT_EQ(DelayPauses(Microseconds, 1), 1u);
      return;
    }
    EXPECT_EQ(DelayPauses(Microseconds, Ticks), 2u) << "waits fewer than " << Ticks << " ticks";
    EXPECT_EQ(DelayPauses(Microseconds, Ticks + 1), 1u) << "waits more than " << Ticks << " ticks";
  }
};

struct ClockCase {
  const char *Name;
  uint64_t Status;      // P-state status register
  uint32_t Register;    // definition register of that P-state
  uint64_t Definition;  // its contents
  uint64_t Hz;
};

TEST_F(DelayTest, ClockFollowsTheCurrentPStateDefinition) {
  const ClockCase Cases[] = {
      {"FID 0x90 DID 8", 0, 0xC0010064, 0x0890, 3600000000ull},
      {"FID 0x64 DID 0x0C, truncated", 0, 0xC0010064, 0x0C64, 1666666666ull},
      {"DID 0 taken as 1", 0, 0xC0010064, 0x0010, 3200000000ull},
      {"FID 0", 0, 0xC0010064, 0x0800, 0},
      {"largest FID and DID", 0, 0xC0010064, 0x3FFF, 809523809ull},
      {"P-state 5, status bits above 2..0 ignored", 0xFFFFFFFFFFFFFFFDull, 0xC0010069, 0x0890, 3600000000ull},
      {"P-state 7, definition bits above 13 ignored", 7, 0xC001006B, 0xFFFFFFFFFFFFC890ull, 3600000000ull},
  };
  for (const ClockCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine.Msrs[kStatus] = C.Status;
    const uint64_t Saved = Machine.Msrs[C.Register];
    Machine.Msrs[C.Register] = C.Definition;
    EXPECT_EQ(ProcessorClockHz(), C.Hz);
    Machine.Msrs[C.Register] = Saved;
  }
}

struct DelayCase {
  const char *Name;
  uint64_t Definition;  // of P-state 0
  uint64_t Microseconds;
  uint64_t Ticks;
};

TEST_F(DelayTest, DelayWaitsClockTimesMicrosecondsOverOneMillionTicks) {
  const DelayCase Cases[] = {
      {"3.6 GHz, 2.5 s", 0x0890, 2500000, 9000000000ull},
      {"1,666,666,666 Hz, 2.5 s", 0x0C64, 2500000, 4166666665ull},
      {"1,666,666,666 Hz, 1 us, truncated", 0x0C64, 1, 1666},
      {"DID 0 taken as 1, 1 us", 0x0010, 1, 3200},
      {"FID 0: no wait", 0x0800, 2500000, 0},
      {"0 us", 0x0890, 0, 0},
      // 3.6e9 * 5,124,095,577 overflows; its low 64 bits are 3,490,448,384.
      {"product keeps its low 64 bits", 0x0890, 5124095577ull, 3490},
  };
  Machine.Msrs[kStatus] = 0;
  for (const DelayCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine.Msrs[kDefinition0] = C.Definition;
    ExpectDelayTicks(C.Microseconds, C.Ticks);
  }
}

TEST_F(DelayTest, PStateChangeBetweenCallsIsFollowed) {
  Machine.Msrs[kDefinition0] = 0x0890;      // 3.6 GHz
  Machine.Msrs[kDefinition0 + 1] = 0x0C64;  // 1,666,666,666 Hz
  Machine.Msrs[kStatus] = 0;
  EXPECT_EQ(ProcessorClockHz(), 3600000000ull);
  ExpectDelayTicks(1, 3600);
  Machine.Msrs[kStatus] = 1;
  EXPECT_EQ(ProcessorClockHz(), 1666666666ull);
  ExpectDelayTicks(1, 1666);
  Machine.Msrs[kStatus] = 0;
  ExpectDelayTicks(1, 3600);
}

struct WaitCase {
  const char *Name;
  uint64_t Start, PerRead, PerPause, Ticks;
  uint64_t Last;  // reading returned
  size_t Pauses;
};

TEST_F(DelayTest, WaitEndsAtTheFirstReadingAboveTheEnd) {
  const WaitCase Cases[] = {
      {"0 ticks, next reading above start", 100, 1, 0, 0, 101, 0},
      {"0 ticks, reading equal to start waits", 100, 0, 1, 0, 101, 1},
      {"reading equal to end waits", 0, 0, 5, 10, 15, 3},
      {"reads and pauses both move the counter", 0, 1, 1, 10, 11, 5},
      {"large wait in large steps", 0, 0, 1000000000, 9000000000ull, 10000000000ull, 10},
      {"end wraps past 2^64 - 1: ends at once", 0xFFFFFFFFFFFFFFF0ull, 1, 1, 0x20, 0xFFFFFFFFFFFFFFF1ull, 0},
  };
  for (const WaitCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine.Trace.clear();
    Machine.Tsc = C.Start;
    Machine.TscPerRead = C.PerRead;
    Machine.TscPerPause = C.PerPause;
    EXPECT_EQ(TscWaitTicks(C.Ticks), C.Last);
    EXPECT_EQ(Pauses(), C.Pauses);
    // Nothing but counter reads and pauses: a pure busy wait.
    EXPECT_EQ(Machine.TraceOf({AccessKind::TscRead, AccessKind::Pause}).size(), Machine.Trace.size());
  }
}

}  // namespace
