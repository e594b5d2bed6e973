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
  return std::vector<uint8_t>(Bytes, Bytes + SETTINGS_RECORD_SIZE);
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
    FUZZ_CHECK(Defaults()[Mode].size() == SETTINGS_RECORD_SIZE);
  }
}

const std::vector<uint8_t> &DefaultsRecord(Pin60 Mode) {
  const std::vector<uint8_t> &Record = Defaults()[static_cast<unsigned>(Mode)];
  FUZZ_CHECK(!Record.empty(), "PrepareDefaults was not called");
  return Record;
}

void CheckVariableStoreUntouched(const sim::Firmware &F, const std::vector<uint8_t> *Expected) {
  FUZZ_CHECK(F.SetVariableCalls == 0, "%u SetVariable calls", F.SetVariableCalls);
  const std::vector<uint8_t> *Stored = F.StoredVariable(kSettingsVariableName, kSettingsVariableGuid);
  FUZZ_CHECK((Stored == nullptr) == (Expected == nullptr), "the variable appeared or vanished");
  FUZZ_CHECK(Stored == nullptr || *Stored == *Expected, "the stored bytes changed");
}

}  // namespace fuzz
