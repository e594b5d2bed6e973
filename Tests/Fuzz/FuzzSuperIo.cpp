// SPDX-License-Identifier: BSD-2-Clause-Patent
// The management controller's Super I/O answers: a scripted device on
// ports 0x4E/0x4F (and on the POST port 0x80, whose reads pace the entry
// sequence) answers every read with the next fuzz byte, whatever was
// written before; the whole load runs on it.
//
// Invariants: the load makes exactly the documented port sequence of two
// bridge reads (direction word, then data word of pin 60), whatever the
// answers: the enable register is written with the value read plus bit 0
// and then the value read, the control register with its upper six bits
// and read mode, no access is added or left out; option 238 is set from
// bit 28 of the two words as the board override says, and no other byte of
// the record depends on the answers; the variable store is never written.
#include <deque>

#include "BoardGpio/BoardGpio.h"
#include "FuzzSupport.h"

namespace {

using fuzz::Input;

constexpr uint16_t kIndex = 0x4E, kData = 0x4F, kDelay = 0x80;

// Answers reads from a script and ignores writes; after the script every
// read floats to all ones.
class ScriptedPorts : public sim::BusDevice {
 public:
  explicit ScriptedPorts(std::deque<uint8_t> Answers) : Answers_(std::move(Answers)) {}
  uint32_t Read(uint64_t, unsigned Width) override {
    uint32_t Value = 0;
    for (unsigned Byte = 0; Byte < Width; ++Byte) {
      Value |= static_cast<uint32_t>(Next()) << (8 * Byte);
    }
    return Value;
  }
  void Write(uint64_t, unsigned, uint32_t) override {}

 private:
  uint8_t Next() {
    if (Answers_.empty()) {
      return 0xFF;
    }
    const uint8_t Value = Answers_.front();
    Answers_.pop_front();
    return Value;
  }
  std::deque<uint8_t> Answers_;
};

// The documented sequence, built with the same answers the device gives.
class ExpectedSequence {
 public:
  ExpectedSequence(std::deque<uint8_t> Sio, std::deque<uint8_t> Delay)
      : Sio_(std::move(Sio)), Delay_(std::move(Delay)) {}

  std::vector<sim::Access> Trace;

  uint32_t BridgeRead32(uint32_t Address) {
    Enter();
    WriteRegister(0x07, 0x0D);
    const uint8_t Saved = ReadRegister(0x30);
    WriteRegister(0x30, Saved | 0x01);
    for (unsigned Byte = 0; Byte < 4; ++Byte) {
      WriteRegister(static_cast<uint8_t>(0xF0 + Byte), static_cast<uint8_t>(Address >> (24 - 8 * Byte)));
    }
    const uint8_t Control = ReadRegister(0xF8);
    WriteRegister(0xF8, static_cast<uint8_t>((Control & 0xFC) | 0x02));
    (void)ReadRegister(0xFE);
    uint32_t Word = 0;
    for (unsigned Byte = 0; Byte < 4; ++Byte) {
      Word |= static_cast<uint32_t>(ReadRegister(static_cast<uint8_t>(0xF4 + Byte))) << (24 - 8 * Byte);
    }
    WriteRegister(0x07, 0x0D);
    WriteRegister(0x30, Saved);
    Out(kIndex, 0xAA);
    return Word;
  }

 private:
  void Out(uint16_t Port, uint8_t Value) { Trace.push_back({sim::AccessKind::PortWrite, 1, Port, Value}); }
  uint8_t In(uint16_t Port, std::deque<uint8_t> &Answers) {
    uint8_t Value = 0xFF;
    if (!Answers.empty()) {
      Value = Answers.front();
      Answers.pop_front();
    }
    Trace.push_back({sim::AccessKind::PortRead, 1, Port, Value});
    return Value;
  }
  void Enter() {
    Out(kIndex, 0xA5);
    (void)In(kDelay, Delay_);
    Out(kIndex, 0xA5);
    (void)In(kDelay, Delay_);
  }
  void WriteRegister(uint8_t Register, uint8_t Value) {
    Out(kIndex, 0xA5);
    Out(kIndex, 0xA5);
    Out(kIndex, Register);
    Out(kData, Value);
    Out(kIndex, 0xAA);
  }
  uint8_t ReadRegister(uint8_t Register) {
    Out(kIndex, 0xA5);
    Out(kIndex, 0xA5);
    Out(kIndex, Register);
    const uint8_t Value = In(kData, Sio_);
    Out(kIndex, 0xAA);
    return Value;
  }
  std::deque<uint8_t> Sio_, Delay_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::PrepareDefaults();
  Input In(Data, Size);
  const uint8_t Setup = In.U8();
  const bool Stored = (Setup & 1) != 0;
  // A pin the controller's table does not have: bits 7..1 of the first byte
  // pick one of 88 to 215, or the largest pin number.
  const uint32_t UnknownPin = (Setup >> 1) == 0x7F ? 0xFFFFFFFFu : 88u + (Setup >> 1);
  // Each read of 0x80 takes a byte of its own script; 0x4E/0x4F share one.
  std::deque<uint8_t> Delay;
  for (unsigned Read = 0; Read < 4; ++Read) {
    Delay.push_back(In.U8());
  }
  const std::vector<uint8_t> Rest = In.Rest();
  const std::deque<uint8_t> Sio(Rest.begin(), Rest.end());

  // A stored record of 1663 bytes whose option 238 holds a mark, so that an
  // override that leaves it is seen.
  std::vector<uint8_t> Variable = fuzz::DefaultsRecord(fuzz::Pin60::NoController);
  Variable[fuzz::kOption238Offset] = 0x5A;

  fuzz::Platform P;
  P.Machine.AttachPort(kIndex, 2, std::make_shared<ScriptedPorts>(Sio));
  P.Machine.AttachPort(kDelay, 1, std::make_shared<ScriptedPorts>(Delay));
  if (Stored) {
    P.Firmware.SetStoredVariable(fuzz::kSettingsVariableName, fuzz::kSettingsVariableGuid, Variable);
  }

  ExpectedSequence Want(Sio, Delay);
  const uint32_t Mask = 1u << 28;
  const uint32_t Direction = Want.BridgeRead32(0x1E780024);
  const uint32_t Word = Want.BridgeRead32(0x1E780020);

  FUZZ_CHECK(P.Load() == EFI_SUCCESS);

  const std::vector<sim::Access> Ports = P.Machine.PortTrace();
  FUZZ_CHECK(Ports == Want.Trace, "%zu port accesses for %zu documented", Ports.size(), Want.Trace.size());

  // Without the override the record is the defaults' (or the merge of the
  // defaults image, which holds the same option bytes) with option 238 as
  // the allocation or the stored record left it.
  std::vector<uint8_t> Expected = fuzz::DefaultsRecord(fuzz::Pin60::NoController);
  uint8_t Option238 = Stored ? 0x5A : Expected[fuzz::kOption238Offset];
  if ((Word & Mask) == 0) {
    Option238 = 0;
  } else if ((Direction & Mask) == 0) {
    Option238 = 1;
  }
  Expected[fuzz::kOption238Offset] = Option238;
  if (Stored) {
    const uint32_t DefaultsId = oracle::kDefaultsId;
    std::memcpy(Expected.data(), &DefaultsId, sizeof(DefaultsId));
  }
  FUZZ_CHECK(fuzz::RecordBytes() == Expected, "record after direction 0x%08x, data 0x%08x", Direction, Word);
  fuzz::CheckVariableStoreUntouched(P.Firmware, Stored ? &Variable : nullptr);

  // A pin outside the table reports state 0 without a port access.
  P.Machine.Trace.clear();
  FUZZ_CHECK(BmcGpioState(UnknownPin) == 0, "pin %u", UnknownPin);
  FUZZ_CHECK(P.Machine.PortTrace().empty(), "pin %u made %zu port accesses", UnknownPin, P.Machine.PortTrace().size());
  return 0;
}
