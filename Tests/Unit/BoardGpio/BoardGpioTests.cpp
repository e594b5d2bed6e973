// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board override and the management-controller GPIO path beneath it,
// driven on a simulated board with the Super I/O bridge attached (or not).
#include <ostream>
#include <string>
#include <vector>

#include "BoardGpio/BoardGpio.h"
#include "SimFixture.h"
#include "Simulator/SuperIo.h"

namespace {

using sim::Access;
using sim::AccessKind;
using sim::PinState;

constexpr Access Out(uint16_t Port, uint8_t Value) { return {AccessKind::PortWrite, 1, Port, Value}; }
constexpr Access In(uint16_t Port, uint8_t Value) { return {AccessKind::PortRead, 1, Port, Value}; }

void ExpectAccesses(const std::vector<Access> &Actual, const std::vector<Access> &Expected) {
  ASSERT_EQ(Actual.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); I++) {
    EXPECT_TRUE(Actual[I] == Expected[I])
        << "access " << I << ": " << sim::Describe(Actual[I]) << ", expected " << sim::Describe(Expected[I]);
  }
}

// One bridge read of the word at 0x1E780024 on a fresh bridge (enable 0x00,
// control 0x00) holding 0x12345678 there. Every register access is an entry,
// access, exit sequence of its own; the whole is opened by the entry
// sequence with its POST-port reads and closed by one exit key.
const std::vector<Access> kBridgeReadSequence = {
    // enter configuration mode
    Out(0x4E, 0xA5),
    In(0x80, 0xFF),
    Out(0x4E, 0xA5),
    In(0x80, 0xFF),
    // select logical device 0x0D
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0x07),
    Out(0x4F, 0x0D),
    Out(0x4E, 0xAA),
    // save the enable register, then set its bit 0
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0x30),
    In(0x4F, 0x00),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0x30),
    Out(0x4F, 0x01),
    Out(0x4E, 0xAA),
    // bus address, most significant byte first
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF0),
    Out(0x4F, 0x1E),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF1),
    Out(0x4F, 0x78),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF2),
    Out(0x4F, 0x00),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF3),
    Out(0x4F, 0x24),
    Out(0x4E, 0xAA),
    // control: read it, write it back with low bits 2
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF8),
    In(0x4F, 0x00),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF8),
    Out(0x4F, 0x02),
    Out(0x4E, 0xAA),
    // trigger the bus read (the simulated bridge answers 0x00)
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xFE),
    In(0x4F, 0x00),
    Out(0x4E, 0xAA),
    // data, most significant byte first
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF4),
    In(0x4F, 0x12),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF5),
    In(0x4F, 0x34),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF6),
    In(0x4F, 0x56),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xF7),
    In(0x4F, 0x78),
    Out(0x4E, 0xAA),
    // select the device again and restore the enable register
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0x07),
    Out(0x4F, 0x0D),
    Out(0x4E, 0xAA),
    Out(0x4E, 0xA5),
    Out(0x4E, 0xA5),
    Out(0x4E, 0x30),
    Out(0x4F, 0x00),
    Out(0x4E, 0xAA),
    // leave configuration mode
    Out(0x4E, 0xAA),
};
constexpr size_t kBridgeReadAccesses = 85;

class BoardGpio : public SimTest {
 protected:
  std::shared_ptr<sim::SuperIo> Attach(PinState Pin60 = PinState::InputLow) {
    Sio = sim::AttachBoardController(Machine, Pin60);
    return Sio;
  }
  // Starts a new observation: empties the trace and the device's logs.
  void ClearLogs() {
    Machine.Trace.clear();
    if (Sio) {
      Sio->Log.clear();
      Sio->Bus.Reads.clear();
    }
  }
  std::shared_ptr<sim::SuperIo> Sio;
};

TEST_F(BoardGpio, BridgeReadMakesTheDocumentedPortSequence) {
  Attach();
  Sio->Bus.Words[0x1E780024] = 0x12345678;

  EXPECT_EQ(BridgeRead32(0x1E780024), 0x12345678u);

  ASSERT_EQ(kBridgeReadSequence.size(), kBridgeReadAccesses);
  ExpectAccesses(Machine.Trace, kBridgeReadSequence);
  EXPECT_EQ(Sio->Bus.Reads, std::vector<uint32_t>{0x1E780024});
  EXPECT_FALSE(Sio->InConfigMode());
  EXPECT_EQ(Sio->SelectedDevice(), 0x0D);
}

TEST_F(BoardGpio, KnownPinCostsExactlyTwoBridgeReadsDirectionFirst) {
  Attach(PinState::InputHigh);

  EXPECT_EQ(BmcGpioState(60), 2u);

  EXPECT_EQ(Sio->Bus.Reads, (std::vector<uint32_t>{0x1E780024, 0x1E780020}));
  EXPECT_EQ(Machine.PortTrace().size(), 2 * kBridgeReadAccesses);
  EXPECT_EQ(Sio->WritesTo(0x0D, 0xF0), (std::vector<uint8_t>{0x1E, 0x1E}));
  EXPECT_EQ(Sio->WritesTo(0x0D, 0xF1), (std::vector<uint8_t>{0x78, 0x78}));
  EXPECT_EQ(Sio->WritesTo(0x0D, 0xF2), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(Sio->WritesTo(0x0D, 0xF3), (std::vector<uint8_t>{0x24, 0x20}));
}

// Each pin's own bit decides, whatever the other 31 bits of its registers
// hold: the clear cases set every other bit, the set cases only this one.
TEST_F(BoardGpio, PinsAddressTheirBankRegistersAndBit) {
  struct PinCase {
    uint32_t Pin, DirectionAddress, DataAddress, Mask;
  };
  const PinCase Pins[] = {
      {0, 0x1E780004, 0x1E780000, 0x00000001},  {31, 0x1E780004, 0x1E780000, 0x80000000},
      {60, 0x1E780024, 0x1E780020, 0x10000000}, {64, 0x1E780084, 0x1E780080, 0x00000001},
      {87, 0x1E780084, 0x1E780080, 0x00800000},
  };
  struct BitCase {
    bool DirectionSet, DataSet;
    uint32_t State;
  };
  const BitCase Bits[] = {{false, false, 1}, {false, true, 2}, {true, false, 3}, {true, true, 4}};

  Attach();
  for (const PinCase &P : Pins) {
    SCOPED_TRACE(testing::Message() << "pin " << P.Pin);
    EXPECT_EQ(static_cast<uint32_t>(GPIO_PIN_TABLE[P.Pin].Pin), P.Pin);  // packed: compare copies
    EXPECT_EQ(0x1E780000u + GPIO_PIN_TABLE[P.Pin].DirectionOffset, P.DirectionAddress);
    EXPECT_EQ(0x1E780000u + GPIO_PIN_TABLE[P.Pin].DataOffset, P.DataAddress);
    EXPECT_EQ(static_cast<uint32_t>(GPIO_PIN_TABLE[P.Pin].Mask), P.Mask);
    for (const BitCase &B : Bits) {
      SCOPED_TRACE(testing::Message() << "direction " << B.DirectionSet << " data " << B.DataSet);
      Sio->Bus.Words.clear();
      Sio->Bus.Words[P.DirectionAddress] = B.DirectionSet ? P.Mask : ~P.Mask;
      Sio->Bus.Words[P.DataAddress] = B.DataSet ? P.Mask : ~P.Mask;
      ClearLogs();

      EXPECT_EQ(BmcGpioState(P.Pin), B.State);
      EXPECT_EQ(Sio->Bus.Reads, (std::vector<uint32_t>{P.DirectionAddress, P.DataAddress}));
    }
  }
}

TEST_F(BoardGpio, UnknownPinReportsStateZeroWithoutPortTraffic) {
  Attach(PinState::OutputHigh);
  for (uint32_t Pin : {88u, 89u, 95u, 96u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "pin " << Pin);
    EXPECT_EQ(BmcGpioState(Pin), 0u);
  }
  EXPECT_TRUE(Machine.Trace.empty());
  EXPECT_TRUE(Sio->Log.empty());
}

TEST_F(BoardGpio, ControlRegisterKeepsUpperBitsAndSetsReadMode) {
  struct Case {
    uint8_t Found, Written;
  };
  const Case Cases[] = {{0xFF, 0xFE}, {0x00, 0x02}, {0x01, 0x02}, {0x03, 0x02}, {0x5D, 0x5E}, {0xA2, 0xA2}};
  Attach();
  Sio->Bus.Words[0x1E780020] = 0xCAFE0001;
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << int(C.Found));
    Sio->Register(0x0D, 0xF8) = C.Found;
    ClearLogs();

    EXPECT_EQ(BridgeRead32(0x1E780020), 0xCAFE0001u);
    EXPECT_EQ(Sio->WritesTo(0x0D, 0xF8), std::vector<uint8_t>{C.Written});
  }
}

TEST_F(BoardGpio, EnableRegisterIsSetForTheReadAndRestored) {
  struct Case {
    uint8_t Found;
    std::vector<uint8_t> Written;
  };
  const Case Cases[] = {{0x00, {0x01, 0x00}}, {0x01, {0x01, 0x01}}, {0x80, {0x81, 0x80}}, {0xFE, {0xFF, 0xFE}}};
  Attach();
  Sio->Bus.Words[0x1E780084] = 0x00C0FFEE;
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "enable 0x" << std::hex << int(C.Found));
    Sio->Register(0x0D, 0x30) = C.Found;
    Sio->Register(0x00, 0x07) = 0x05;  // another logical device selected before
    ClearLogs();

    EXPECT_EQ(BridgeRead32(0x1E780084), 0x00C0FFEEu);
    EXPECT_EQ(Sio->WritesTo(0x0D, 0x30), C.Written);
    EXPECT_EQ(Sio->Register(0x0D, 0x30), C.Found);
    EXPECT_EQ(Sio->SelectedDevice(), 0x0D);
    EXPECT_FALSE(Sio->InConfigMode());
  }
}

TEST_F(BoardGpio, BoardWithoutControllerReadsAllOnes) {
  EXPECT_EQ(BridgeRead32(0x1E780020), 0xFFFFFFFFu);
  for (uint32_t Pin : {0u, 31u, 60u, 64u, 87u}) {
    SCOPED_TRACE(testing::Message() << "pin " << Pin);
    EXPECT_EQ(BmcGpioState(Pin), 4u);
  }
  // Nothing answers, but the sequences still run in full.
  EXPECT_EQ(Machine.PortTrace().size(), 11 * kBridgeReadAccesses);
}

// The simulated chip stands in for hardware, so the other tests mean
// something only if it refuses what hardware refuses.
TEST_F(BoardGpio, SimulatedChipAnswersOnlyInConfigurationMode) {
  Attach();
  Sio->Bus.Words[0x00000000] = 0x11223344;

  Machine.PortWrite(0x4E, 1, 0x30);  // no key: ignored
  Machine.PortWrite(0x4F, 1, 0x01);
  EXPECT_EQ(Machine.PortRead(0x4F, 1), 0xFFu);
  Machine.PortWrite(0x4E, 1, 0xA5);  // one key then another value: no entry
  Machine.PortWrite(0x4E, 1, 0x07);
  Machine.PortWrite(0x4F, 1, 0x0D);
  EXPECT_TRUE(Sio->Log.empty());
  EXPECT_EQ(Sio->SelectedDevice(), 0x00);

  Machine.PortWrite(0x4E, 1, 0xA5);
  Machine.PortWrite(0x4E, 1, 0xA5);
  EXPECT_TRUE(Sio->InConfigMode());
  Machine.PortWrite(0x4E, 1, 0x07);
  Machine.PortWrite(0x4F, 1, 0x0D);
  Machine.PortWrite(0x4E, 1, 0xF8);
  Machine.PortWrite(0x4F, 1, 0x02);
  Machine.PortWrite(0x4E, 1, 0xFE);  // bridge not enabled: no bus read
  EXPECT_EQ(Machine.PortRead(0x4F, 1), 0x00u);
  EXPECT_TRUE(Sio->Bus.Reads.empty());
  Machine.PortWrite(0x4E, 1, 0xAA);
  EXPECT_FALSE(Sio->InConfigMode());
  EXPECT_EQ(Machine.PortRead(0x4F, 1), 0xFFu);
}

struct OverrideCase {
  const char *Name;
  bool Controller;
  PinState Pin60;
  uint8_t Expected343;  // the byte starts as 0x5A
};
void PrintTo(const OverrideCase &C, std::ostream *Os) { *Os << C.Name; }

class BoardOverride : public BoardGpio, public testing::WithParamInterface<OverrideCase> {};

TEST_P(BoardOverride, SetsOnlyOption238FromPin60) {
  const OverrideCase &C = GetParam();
  if (C.Controller) {
    Attach(C.Pin60);
  }
  SETTINGS_RECORD Record;
  auto *Bytes = reinterpret_cast<uint8_t *>(&Record);
  for (size_t I = 0; I < sizeof(Record); I++) {
    Bytes[I] = static_cast<uint8_t>(I * 37 + 11);
  }
  Bytes[343] = 0x5A;
  std::vector<uint8_t> Before(Bytes, Bytes + sizeof(Record));

  ApplyBoardOverride(&Record);

  for (size_t I = 0; I < sizeof(Record); I++) {
    uint8_t Expected = I == 343 ? C.Expected343 : Before[I];
    ASSERT_EQ(Bytes[I], Expected) << "offset " << I;
  }
  // Pin 60 is read once: its direction register, then its data register.
  EXPECT_EQ(Machine.PortTrace().size(), 2 * kBridgeReadAccesses);
  if (C.Controller) {
    EXPECT_EQ(Sio->Bus.Reads, (std::vector<uint32_t>{0x1E780024, 0x1E780020}));
  }
}

// Pin 60 is always a known pin, so state 0 cannot reach the override; a
// board without a controller is state 4.
INSTANTIATE_TEST_SUITE_P(States, BoardOverride,
                         testing::Values(OverrideCase{"InputLow", true, PinState::InputLow, 0x00},
                                         OverrideCase{"InputHigh", true, PinState::InputHigh, 0x01},
                                         OverrideCase{"OutputLow", true, PinState::OutputLow, 0x00},
                                         OverrideCase{"OutputHigh", true, PinState::OutputHigh, 0x5A},
                                         OverrideCase{"NoController", false, PinState::InputLow, 0x5A}),
                         [](const testing::TestParamInfo<OverrideCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
