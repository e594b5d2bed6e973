// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole loads of the driver on the simulated platform, set up the same way
// for the bench and for the budget tests, and the port and memory-mapped
// accesses one load made, sorted by who makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Simulator/Firmware.h"
#include "Simulator/Machine.h"
#include "Simulator/SuperIo.h"
#include "Tests/Bench/Budgets.h"
#include "Simulator/Platform/PlatformValues.h"

extern "C" {
#include "Kit/Uefi.h"
#include "SettingsHook.h"
}

// NOLINTNEXTLINE(readability-redundant-declaration): declared again where Tests/Common/BuildUnderTest.h is included too
extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace bench {

inline constexpr uint32_t kSignatureA = 0x00830F00;
inline constexpr uint32_t kSignatureB = 0x00870F00;
inline constexpr uint32_t kUnsupportedSignature = 0x00810F00;
inline const std::u16string kVariableName = u"UlxSetupRqw";
inline const EFI_GUID kVariableGuid = platform::kSettingsVariableGuid;
inline const EFI_GUID kHookGuid = platform::kSettingsHookProtocolGuid;
// The debug tool's mark in DR2: the port of its I/O breakpoint.
inline constexpr uint64_t kDebugToolMark = 0x99CC;

struct LoadScenario {
  const char *Name;
  uint32_t Signature;
  bool Controller;    // a management controller behind the Super I/O ports
  bool StoredRecord;  // a 1663-byte setup variable: the merge path
  bool ToolMarksDr2;  // the debug tool asks for its breakpoint
  unsigned PrescribedPorts;
};

inline constexpr LoadScenario kLoadScenarios[] = {
    {"variable absent, controller", kSignatureA, true, false, false, budget::kLoadPortAccesses},
    {"1663-byte merge, controller", kSignatureA, true, true, false, budget::kLoadPortAccesses},
    {"variable absent, no controller", kSignatureA, false, false, false, budget::kLoadPortAccesses},
    {"merge, second signature", kSignatureB, true, true, false, budget::kLoadPortAccesses},
    {"variable absent, DR2 marked", kSignatureA, true, false, true, budget::kLoadPortAccesses},
    {"unsupported processor", kUnsupportedSignature, true, false, false, budget::kGatedLoadPortAccesses},
};

// A stored record with every byte known and no two neighbours alike.
inline std::vector<uint8_t> StoredRecordBytes() {
  std::vector<uint8_t> Bytes(SETTINGS_RECORD_SIZE);
  uint32_t Seed = 0x2545F491u;
  for (uint8_t &Byte : Bytes) {
    Seed = Seed * 1664525u + 1013904223u;
    Byte = static_cast<uint8_t>(Seed >> 24);
  }
  return Bytes;
}

// Adjusts a fresh machine and firmware for the scenario. The caller has put
// the module state back and made both current.
inline std::shared_ptr<sim::SuperIo> Prepare(const LoadScenario &S, sim::Machine &M, sim::Firmware &F) {
  M.SetSignature(S.Signature);
  if (S.ToolMarksDr2) {
    M.Dr2 = kDebugToolMark;
  }
  if (S.StoredRecord) {
    F.SetStoredVariable(kVariableName, kVariableGuid, StoredRecordBytes());
  }
  if (S.Controller) {
    return sim::AttachBoardController(M, sim::PinState::InputHigh);
  }
  return nullptr;
}

inline EFI_STATUS Load(sim::Firmware &F) { return ImageEntryPoint(F.ImageHandle(), F.SystemTable()); }

// What one load cost in bus accesses and pool.
struct LoadCounts {
  unsigned Ports = 0;
  unsigned SuperIoPorts = 0;    // index and data port, and the reads of 0x80 between entry keys
  unsigned PostPortWrites = 0;  // writes to 0x80 and 0xE0: where the error stop shows its codes
  unsigned OtherPorts = 0;
  unsigned Mmio = 0;
  unsigned TrapWrites = 0;
  size_t Allocations = 0;
  uint64_t PoolBytes = 0;
};

inline LoadCounts Count(const sim::Machine &M, const sim::Firmware &F) {
  LoadCounts C;
  for (const sim::Access &A : M.Trace) {
    switch (A.Kind) {
      case sim::AccessKind::PortRead:
      case sim::AccessKind::PortWrite: {
        C.Ports++;
        const bool Write = A.Kind == sim::AccessKind::PortWrite;
        if (A.Address == 0x4E || A.Address == 0x4F || (!Write && A.Address == 0x80)) {
          C.SuperIoPorts++;
        } else if (Write && (A.Address == 0x80 || A.Address == 0xE0)) {
          C.PostPortWrites++;
        } else {
          C.OtherPorts++;
        }
        break;
      }
      case sim::AccessKind::MmioRead:
      case sim::AccessKind::MmioWrite:
        C.Mmio++;
        break;
      case sim::AccessKind::TrapWrite:
        C.TrapWrites++;
        break;
      default:
        break;
    }
  }
  for (const sim::PoolAllocation &P : F.Allocations) {
    C.Allocations++;
    if (P.Buffer != nullptr) {
      C.PoolBytes += P.Size;
    }
  }
  return C;
}

}  // namespace bench
