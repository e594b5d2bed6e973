// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers for tests that load the whole driver on the simulated platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "Tests/Common/BuildUnderTest.h"

extern "C" {
#include "Kit/Uefi.h"
#include "SettingsHook.h"
}
#include "HookDispatch.h"
#include "SettingsDriver.h"
#include "Simulator/Platform/PlatformValues.h"

// The host build's BuildUnderTest.h declares it as well; the image run's does not.
// NOLINTNEXTLINE(readability-redundant-declaration): needed in both builds
extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

inline const std::u16string kSettingsVariableName = u"UlxSetupRqw";
inline const EFI_GUID kSettingsVariableGuid = platform::kSettingsVariableGuid;
inline const EFI_GUID kSettingsHookGuid = platform::kSettingsHookProtocolGuid;

constexpr uint32_t kSignatureA = 0x00830F00;
constexpr uint32_t kSignatureB = 0x00870F00;

// Known pseudo-random content, the same on every run.
inline std::vector<uint8_t> PseudoRandomBytes(size_t Size, uint32_t Seed = 0x1234567u) {
  std::vector<uint8_t> Bytes(Size);
  for (auto &Byte : Bytes) {
    Seed = Seed * 1103515245u + 12345u;
    Byte = static_cast<uint8_t>(Seed >> 16);
  }
  return Bytes;
}

class DriverTest : public SimTest {
 protected:
  // Started as the dispatcher starts it: an entry that fails unloads the
  // image, whose module globals are then poisoned.
  EFI_STATUS Load(uint32_t CpuidEax = kSignatureA) {
    Machine.SetSignature(CpuidEax);
    return Build.Start(Firmware);
  }
  // The record the driver works on, found as any caller outside the driver
  // could: the first pool allocation of the record's size that was granted
  // and is still held.
  SETTINGS_RECORD *Record() const {
    for (const auto &Allocation : Firmware.Allocations) {
      if (Allocation.Size == SETTINGS_RECORD_SIZE && Allocation.Buffer != nullptr &&
          Firmware.IsLivePool(Allocation.Buffer)) {
        return static_cast<SETTINGS_RECORD *>(Allocation.Buffer);
      }
    }
    return nullptr;
  }
  void StoreSettings(std::vector<uint8_t> Data) {
    Firmware.SetStoredVariable(kSettingsVariableName, kSettingsVariableGuid, std::move(Data));
  }
  std::vector<uint8_t> RecordBytes() const {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Record());
    return std::vector<uint8_t>(Bytes, Bytes + SETTINGS_RECORD_SIZE);
  }
  SETTINGS_HOOK_PROTOCOL *HookProtocol() const {
    return static_cast<SETTINGS_HOOK_PROTOCOL *>(Firmware.Find(kSettingsHookGuid));
  }
  BuildUnderTest Build;
  // Messages whose format is exactly Format.
  std::vector<sim::DebugMessage> MessagesWithFormat(const std::string &Format) const {
    std::vector<sim::DebugMessage> Found;
    for (const auto &Message : Firmware.Messages) {
      if (Message.Format == Format) {
        Found.push_back(Message);
      }
    }
    return Found;
  }
};

inline const std::string kSizeMessage =
    "No QZB Variable, Force loading QZB variable default value.(OrgSize=0x%x, NewSize=0x%x)\n";
inline const std::string kStatusMessage = "No QZB Variable, Force loading QZB variable default value.(Status=0x%x)\n";
inline const std::string kFoundMessage = "Found QZB Variable: oID=0x%08x, nID=0x%08x, Offset = 0x%08x\n";
inline const std::string kAssertMessage = "\nASSERT_EFI_ERROR (Status = %r)\n";
