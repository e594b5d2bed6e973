// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board management controller as the host sees it: a Super I/O chip on
// ports 0x4E (index) and 0x4F (data) whose bridge logical device 0x0D reads
// 32-bit words of the controller's own bus, where its GPIO block lives.
//
// A board without a controller simply has no device on those ports; the
// Machine then answers every read with all ones.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Simulator/Machine.h"

namespace sim {

// How the controller presents a GPIO pin: direction bit (set: output) and
// data bit.
enum class PinState : uint8_t { InputLow, InputHigh, OutputLow, OutputHigh };

// The controller's internal bus: a map of 32-bit words. Words never written
// read 0.
class BmcBus {
 public:
  static constexpr uint32_t GpioBase = 0x1E780000;
  static constexpr unsigned GpioPins = 88;

  std::map<uint32_t, uint32_t> Words;
  // Addresses of every bus read the bridge made, in order.
  std::vector<uint32_t> Reads;

  uint32_t Read32(uint32_t Address);
  uint32_t Peek(uint32_t Address) const;

  // The GPIO block: bank n of 32 pins has its data register at DataOffset(n)
  // and its direction register 4 bytes above.
  static uint32_t DirectionAddress(unsigned Pin);
  static uint32_t DataAddress(unsigned Pin);
  // Sets the pin's direction and data bits, leaving every other bit alone.
  void SetPin(unsigned Pin, PinState State);
};

// One register access that reached the chip in configuration mode.
struct SioRegisterAccess {
  bool Write;
  uint8_t Device;  // logical device selected at the time
  uint8_t Register;
  uint8_t Value;  // value written, or value read
  bool operator==(const SioRegisterAccess &) const = default;
};

// The Super I/O chip. Attach it at port 0x4E with length 2.
class SuperIo : public BusDevice {
 public:
  static constexpr uint16_t IndexPort = 0x4E;
  static constexpr uint8_t EnterKey = 0xA5;
  static constexpr uint8_t ExitKey = 0xAA;
  static constexpr uint8_t LogicalDeviceSelect = 0x07;
  static constexpr uint8_t BridgeDevice = 0x0D;
  static constexpr uint8_t BridgeEnable = 0x30;
  static constexpr uint8_t BridgeAddress = 0xF0;  // 0xF0-0xF3, big-endian
  static constexpr uint8_t BridgeData = 0xF4;     // 0xF4-0xF7, big-endian
  static constexpr uint8_t BridgeControl = 0xF8;
  static constexpr uint8_t BridgeTrigger = 0xFE;
  static constexpr uint8_t BridgeReadMode = 0x02;  // low two bits of control
  // What reading the trigger register answers.
  static constexpr uint8_t TriggerValue = 0x00;

  BmcBus Bus;

  // Register file of a logical device (registers 0x30 and up; lower ones
  // are the chip's own and shared by all devices). Tests preset and inspect
  // through it.
  uint8_t &Register(uint8_t Device, uint8_t Reg);
  uint8_t SelectedDevice() const { return Global_[LogicalDeviceSelect]; }
  bool InConfigMode() const { return ConfigMode_; }

  // Every register access made in configuration mode, in order.
  std::vector<SioRegisterAccess> Log;
  // The values written to one register of one logical device, in order.
  std::vector<uint8_t> WritesTo(uint8_t Device, uint8_t Reg) const;

  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

 private:
  bool ConfigMode_ = false;
  unsigned KeysSeen_ = 0;
  uint8_t Index_ = 0;
  std::array<uint8_t, 0x30> Global_{};
  std::map<uint8_t, std::array<uint8_t, 0x100>> Devices_;
  uint8_t &Cell(uint8_t Reg);
  uint8_t ReadData();
  void WriteData(uint8_t Value);
  void BridgeCycle();
};

// A controller on the machine's Super I/O ports with pin 60 in the given
// state and every other word of its bus 0. Returns the device to adjust.
std::shared_ptr<SuperIo> AttachBoardController(Machine &M, PinState Pin60);

}  // namespace sim
