// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared parts of the fuzz targets.
#include "FuzzSupport.h"

#include <array>

#include "SettingsDriver.h"

namespace fuzz {

namespace {

std::array<std::vector<uint8_t>, kPin60Choices> &Defaults() {
  static std::array<std::vector<uint8_t>, kPin60Choices> Records;
  return Records;
}

}  // namespace

std::vector<uint8_t> RecordBytes() {
  if (mSettingsRecord == nullptr) {
    return {};
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(mSettingsRecord);
  return std::vector<uint8_t>(Bytes, Bytes + oracle::kRecordSize);
}

void PrepareDefaults() {
  if (!Defaults()[0].empty()) {
    return;
  }
  for (unsigned Mode = 0; Mode < kPin60Choices; ++Mode) {
    Platform P;
    AttachPin60(P.Machine, static_cast<Pin60>(Mode));
    FUZZ_CHECK(P.Load() == EFI_SUCCESS, "load without a variable, pin mode %u", Mode);
    Defaults()[Mode] = RecordBytes();
    FUZZ_CHECK(Defaults()[Mode].size() == oracle::kRecordSize);
  }
}

const std::vector<uint8_t> &DefaultsRecord(Pin60 Mode) {
  const std::vector<uint8_t> &Record = Defaults()[static_cast<unsigned>(Mode)];
  FUZZ_CHECK(!Record.empty(), "PrepareDefaults was not called");
  return Record;
}

void CheckLoadStaysOnItsPorts(const sim::Machine &M, bool ErrorStopExpected) {
  for (const sim::Access &A : M.Trace) {
    const unsigned long long Address = A.Address;
    switch (A.Kind) {
      case sim::AccessKind::PortRead:
        FUZZ_CHECK(A.Width == 1 && (Address == 0x4F || Address == 0x80), "read of port 0x%llx", Address);
        break;
      case sim::AccessKind::PortWrite:
        FUZZ_CHECK((A.Width == 1 && (Address == 0x4E || Address == 0x4F)) ||
                       (ErrorStopExpected && (Address == 0xE0 || Address == 0x80)),
                   "write of port 0x%llx", Address);
        break;
      case sim::AccessKind::MmioRead:
      case sim::AccessKind::MmioWrite:
      case sim::AccessKind::MsrWrite:
      case sim::AccessKind::DrWrite:
      case sim::AccessKind::Cr4Write:
      case sim::AccessKind::TrapWrite:
        Fail(__FILE__, __LINE__, "an access the load has no business making", Describe(A));
      default:
        break;
    }
  }
}

void CheckVariableStoreUntouched(const sim::Firmware &F, const std::vector<uint8_t> *Expected) {
  FUZZ_CHECK(F.SetVariableCalls == 0, "%u SetVariable calls", F.SetVariableCalls);
  const std::vector<uint8_t> *Stored = F.StoredVariable(kSettingsVariableName, kSettingsVariableGuid);
  FUZZ_CHECK((Stored == nullptr) == (Expected == nullptr), "the variable appeared or vanished");
  FUZZ_CHECK(Stored == nullptr || *Stored == *Expected, "the stored bytes changed");
}

}  // namespace fuzz
