// SPDX-License-Identifier: BSD-2-Clause-Patent
// The management controller's Super I/O chip with its bus bridge and GPIO
// block.
#include "Simulator/SuperIo.h"

#include <stdexcept>

namespace sim {

uint32_t BmcBus::Read32(uint32_t Address) {
  Reads.push_back(Address);
  return Peek(Address);
}

uint32_t BmcBus::Peek(uint32_t Address) const {
  auto It = Words.find(Address);
  return It == Words.end() ? 0 : It->second;
}

static uint32_t GpioBankDataOffset(unsigned Pin) {
  static constexpr uint32_t Offsets[] = {0x00, 0x20, 0x80};
  if (Pin >= BmcBus::GpioPins) {
    throw std::out_of_range("the controller has GPIO pins 0 to 87 only");
  }
  return Offsets[Pin / 32];
}

uint32_t BmcBus::DataAddress(unsigned Pin) { return GpioBase + GpioBankDataOffset(Pin); }

uint32_t BmcBus::DirectionAddress(unsigned Pin) { return GpioBase + GpioBankDataOffset(Pin) + 4; }

void BmcBus::SetPin(unsigned Pin, PinState State) {
  uint32_t Bit = 1u << (Pin % 32);
  bool Output = State == PinState::OutputLow || State == PinState::OutputHigh;
  bool High = State == PinState::InputHigh || State == PinState::OutputHigh;
  uint32_t &Direction = Words[DirectionAddress(Pin)];
  uint32_t &Data = Words[DataAddress(Pin)];
  Direction = Output ? (Direction | Bit) : (Direction & ~Bit);
  Data = High ? (Data | Bit) : (Data & ~Bit);
}

uint8_t &SuperIo::Register(uint8_t Device, uint8_t Reg) {
  if (Reg < Global_.size()) {
    return Global_[Reg];
  }
  return Devices_[Device][Reg];
}

uint8_t &SuperIo::Cell(uint8_t Reg) { return Register(SelectedDevice(), Reg); }

std::vector<uint8_t> SuperIo::WritesTo(uint8_t Device, uint8_t Reg) const {
  std::vector<uint8_t> Values;
  for (const SioRegisterAccess &A : Log) {
    if (A.Write && A.Device == Device && A.Register == Reg) {
      Values.push_back(A.Value);
    }
  }
  return Values;
}

// Offset 0 is the index port, 1 the data port. Outside configuration mode the
// chip answers nothing, so the bus floats to all ones.
uint32_t SuperIo::Read(uint64_t Offset, unsigned Width) {
  uint32_t Floating = Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
  if (!ConfigMode_ || Width != 1) {
    return Floating;
  }
  if (Offset == 0) {
    return Index_;
  }
  uint8_t Device = SelectedDevice();
  uint8_t Value = ReadData();
  Log.push_back({false, Device, Index_, Value});
  return Value;
}

void SuperIo::Write(uint64_t Offset, unsigned Width, uint32_t Value) {
  if (Width != 1) {
    return;
  }
  uint8_t Byte = static_cast<uint8_t>(Value);
  if (Offset == 0) {
    if (!ConfigMode_) {
      // Only the entry key written twice in a row opens configuration mode.
      KeysSeen_ = Byte == EnterKey ? KeysSeen_ + 1 : 0;
      if (KeysSeen_ == 2) {
        ConfigMode_ = true;
        KeysSeen_ = 0;
      }
    } else if (Byte == ExitKey) {
      ConfigMode_ = false;
    } else {
      Index_ = Byte;
    }
    return;
  }
  if (!ConfigMode_) {
    return;
  }
  Log.push_back({true, SelectedDevice(), Index_, Byte});
  WriteData(Byte);
}

uint8_t SuperIo::ReadData() {
  if (SelectedDevice() == BridgeDevice && Index_ == BridgeTrigger) {
    BridgeCycle();
    return TriggerValue;
  }
  return Cell(Index_);
}

void SuperIo::WriteData(uint8_t Value) { Cell(Index_) = Value; }

// Reading the trigger register runs one bus read when the bridge is enabled
// and set to read; otherwise the data registers keep what they held.
void SuperIo::BridgeCycle() {
  auto &Bridge = Devices_[BridgeDevice];
  if ((Bridge[BridgeEnable] & 0x01) == 0 || (Bridge[BridgeControl] & 0x03) != BridgeReadMode) {
    return;
  }
  uint32_t Address = 0;
  for (unsigned I = 0; I < 4; I++) {
    Address = (Address << 8) | Bridge[BridgeAddress + I];
  }
  uint32_t Word = Bus.Read32(Address);
  for (unsigned I = 0; I < 4; I++) {
    Bridge[BridgeData + I] = static_cast<uint8_t>(Word >> (8 * (3 - I)));
  }
}

std::shared_ptr<SuperIo> AttachBoardController(Machine &M, PinState Pin60) {
  auto Device = std::make_shared<SuperIo>();
  Device->Bus.SetPin(60, Pin60);
  M.AttachPort(SuperIo::IndexPort, 2, Device);
  return Device;
}

}  // namespace sim
