// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the debug-channel tests share: access helpers, settings records with
// the switches a test needs, and the fixtures for the image's channels and
// for the debug tool with its shared buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HeapList/HeapListLibrary.h"
#include "DebugChannels/DebugChannels.h"
#include "DriverFixture.h"
#include "Kit/Constructors.h"
#include "Simulator/DebugTool.h"
#include "Simulator/Uart16550.h"

using sim::Access;
using sim::AccessKind;
using Layout = sim::DebugTool::BufferLayout;

constexpr uint32_t kToolMsr = 0xC001100A;

inline Access DrRead(uint64_t Number, uint64_t Value) { return {AccessKind::DrRead, 8, Number, Value}; }
inline Access DrWrite(uint64_t Number, uint64_t Value) { return {AccessKind::DrWrite, 8, Number, Value}; }
inline Access MsrRead(uint64_t Value) { return {AccessKind::MsrRead, 8, kToolMsr, Value}; }
inline Access MsrWrite(uint64_t Value) { return {AccessKind::MsrWrite, 8, kToolMsr, Value}; }
inline Access Cr4Read(uint64_t Value) { return {AccessKind::Cr4Read, 8, 4, Value}; }
inline Access Cr4Write(uint64_t Value) { return {AccessKind::Cr4Write, 8, 4, Value}; }
inline Access PortWrite(uint16_t Port, uint8_t Width, uint64_t Value) {
  return {AccessKind::PortWrite, Width, Port, Value};
}
inline Access Trap(const void *Address) {
  return {AccessKind::TrapWrite, 4, 0x99CC, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Address))};
}

inline std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Settings records with the switches tests need besides the image's own.
constexpr DEBUG_CHANNEL_SETTINGS kBuild = DEBUG_CHANNEL_BUILD_SETTINGS;
constexpr DEBUG_CHANNEL_SETTINGS WithForceOn(DEBUG_CHANNEL_SETTINGS S) {
  S.DebugToolForceOn = TRUE;
  return S;
}
constexpr DEBUG_CHANNEL_SETTINGS WithToolOff(DEBUG_CHANNEL_SETTINGS S) {
  S.DebugToolEnable = FALSE;
  return S;
}
constexpr DEBUG_CHANNEL_SETTINGS WithPortRedirect(uint16_t Port) {
  DEBUG_CHANNEL_SETTINGS S = kBuild;
  S.PortRedirectEnable = TRUE;
  S.PortRedirectPort = Port;
  return S;
}
constexpr DEBUG_CHANNEL_SETTINGS WithDirectUart(uint64_t Base) {
  DEBUG_CHANNEL_SETTINGS S = kBuild;
  S.DirectUartEnable = TRUE;
  S.DirectUartBase = Base;
  return S;
}

class DebugChannelsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    HOST_BUILD_ONLY();
  }
  std::vector<Access> RegisterTrace() const {
    return Machine.TraceOf({AccessKind::DrRead, AccessKind::DrWrite, AccessKind::MsrRead, AccessKind::MsrWrite,
                            AccessKind::Cr4Read, AccessKind::Cr4Write});
  }
  std::vector<Access> RegisterWrites() const {
    return Machine.TraceOf({AccessKind::DrWrite, AccessKind::MsrWrite, AccessKind::Cr4Write});
  }
  std::vector<Access> Output() const {
    return Machine.TraceOf({AccessKind::PortWrite, AccessKind::MmioWrite, AccessKind::TrapWrite});
  }
};

inline constexpr uint64_t kFilter = 0x8877665544332211ull;
inline constexpr uint64_t kCallerFilter = 0xAAAAAAAAAAAAAAAAull;

class DebugToolTest : public DebugChannelsTest {
 protected:
  // The tool arms nothing itself: this is the state after the constructor.
  void Arm() {
    Machine.Msrs[kToolMsr] = 1;
    Machine.Dr7 = 0x2000420;
    Machine.Cr4 = 8;
  }
  // Runs the constructors up to the shared buffer list over a HOB list that
  // carries the tool's buffer (when Buffer is given).
  void ShareBuffer(std::optional<Layout> Buffer) {
    sim::HobListBuilder Hobs;
    if (Buffer.has_value()) {
      Tool.PrepareBuffer(Hobs, *Buffer);
    }
    Firmware.InstallHobList(Hobs);
    BindServiceTables();
    ASSERT_EQ(HobListConstructor(ImageHandle(), SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(HeapListConstructor(ImageHandle(), SystemTable()), EFI_SUCCESS);
    Machine.Trace.clear();
  }
  // Text the tool can read back from the 32-bit address of a request.
  const uint8_t *Text(const std::string &Content) {
    Texts_.push_back(std::make_unique<uint8_t[]>(Content.size() + 1));
    std::memcpy(Texts_.back().get(), Content.data(), Content.size());
    Tool.Expose(Texts_.back().get(), Content.size());
    return Texts_.back().get();
  }

  sim::DebugTool Tool{Machine, Firmware};

 private:
  std::vector<std::unique_ptr<uint8_t[]>> Texts_;
};
