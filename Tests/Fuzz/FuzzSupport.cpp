// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared parts of the fuzz targets.
#include "FuzzSupport.h"

#include <array>

#include "SettingsDriver.h"

namespace fuzz {

namespace {

// One slot per Pin60 value, indexed by its number. The function-local static is built on first use
// and then lives for the whole process, so the records carry over from one fuzz input to the next;
// an empty vector marks a slot not yet filled.
std::array<std::vector<uint8_t>, kPin60Choices> &Defaults() {
  static std::array<std::vector<uint8_t>, kPin60Choices> Records;
  return Records;
}

}  // namespace

std::vector<uint8_t> RecordBytes() {
  if (mSettingsRecord == nullptr) {
    return {};
  }
  // The bytes are copied out, so a result kept by the caller does not change when a later load
  // rewrites the record.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(mSettingsRecord);
  return std::vector<uint8_t>(Bytes, Bytes + oracle::kRecordSize);
}

void PrepareDefaults() {
  // Slot 0 is filled first and stands for all five: a check that fails in the loop aborts the
  // process, so no later call can meet a half-filled array.
  if (!Defaults()[0].empty()) {
    return;
  }
  for (unsigned Mode = 0; Mode < kPin60Choices; ++Mode) {
    // A new platform each round resets the module globals, so no mode's record depends on the load
    // before it.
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
  // A build whose debug tool needs no DR2 mark arms the breakpoint at every
  // load on a machine where it is not armed: the register bit, DR2, DR7
  // (written whole) and CR4.DE, in this order, and nothing else.
  const std::vector<sim::Access> Registers =
      M.TraceOf({sim::AccessKind::MsrWrite, sim::AccessKind::DrWrite, sim::AccessKind::Cr4Write});
  if (platform::switches::kDebugToolAlwaysSupported) {
    // The count comes first because a mismatch ends the run before Registers[0] to Registers[3]
    // are indexed.
    FUZZ_CHECK(Registers.size() == 4, "%zu register writes for the four of arming", Registers.size());
    FUZZ_CHECK(Registers[0].Kind == sim::AccessKind::MsrWrite && Registers[0].Address == 0xC001100A &&
               (Registers[0].Value & 1) != 0);
    FUZZ_CHECK(Registers[1] == (sim::Access{sim::AccessKind::DrWrite, 8, 2, 0x99CC}));
    FUZZ_CHECK(Registers[2] == (sim::Access{sim::AccessKind::DrWrite, 8, 7, 0x2000420}));
    FUZZ_CHECK(Registers[3].Kind == sim::AccessKind::Cr4Write && (Registers[3].Value & 0x8) != 0);
  }
  for (const sim::Access &A : M.Trace) {
    const unsigned long long Address = A.Address;
    switch (A.Kind) {
      case sim::AccessKind::PortRead:
        // Port 0x4E may be written but not read: the index port only selects, and answers come
        // from 0x4F.
        FUZZ_CHECK(A.Width == 1 && (Address == 0x4F || Address == 0x80), "read of port 0x%llx", Address);
        break;
      case sim::AccessKind::PortWrite:
        FUZZ_CHECK((A.Width == 1 && (Address == 0x4E || Address == 0x4F)) ||
                       (ErrorStopExpected && (Address == 0xE0 || Address == 0x80)),
                   "write of port 0x%llx", Address);
        break;
      case sim::AccessKind::MsrWrite:
      case sim::AccessKind::DrWrite:
      case sim::AccessKind::Cr4Write:
        // These writes were already counted and compared above, so the walk lets them pass.
        if (platform::switches::kDebugToolAlwaysSupported) {
          break;
        }
        // Fail does not return, so control cannot run on into the next case.
        Fail(__FILE__, __LINE__, "an access the load has no business making", Describe(A));
      case sim::AccessKind::MmioRead:
      case sim::AccessKind::MmioWrite:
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
  // Expected is null when the store must hold no variable. Past this check both pointers are null
  // or neither is, which lets the next line dereference Expected after testing Stored alone.
  FUZZ_CHECK((Stored == nullptr) == (Expected == nullptr), "the variable appeared or vanished");
  FUZZ_CHECK(Stored == nullptr || *Stored == *Expected, "the stored bytes changed");
}

}  // namespace fuzz
