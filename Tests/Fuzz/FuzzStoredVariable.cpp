// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stored settings variable: any size and content, a first read that
// fails, and a second read that fails (leaving part of the data behind),
// finds the variable gone or finds it changed in size or content.
//
// Invariants: the load succeeds and installs the hook protocol; the record is
// complete and stamped (used length 639, one of the two layout ids); it holds
// the stored option bytes only after two reads of exactly 1663 bytes, and
// otherwise is exactly the record of a load without a variable; exactly the
// documented message is printed; the load touches no port, register or
// memory-mapped address beyond its own; the variable store is never written.
#include <optional>

#include "FuzzSupport.h"

namespace {

using fuzz::Input;
using fuzz::Pin60;

constexpr size_t kRecordSize = oracle::kRecordSize;

enum class ReadMode : uint8_t {
  Plain,            // the store answers as it holds the variable
  SecondReadFails,  // with an error status, maybe after writing part of the data
  ChangedBeforeSecond,
  GoneBeforeSecond,
  FirstReadFails,
};
constexpr unsigned kReadModes = 5;

const std::string kSizeMessage =
    "No QZB Variable, Force loading QZB variable default value.(OrgSize=0x%x, NewSize=0x%x)\n";
const std::string kStatusMessage = "No QZB Variable, Force loading QZB variable default value.(Status=0x%x)\n";
const std::string kFoundMessage = "Found QZB Variable: oID=0x%08x, nID=0x%08x, Offset = 0x%08x\n";

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint32_t>(Bytes[Offset]) | (static_cast<uint32_t>(Bytes[Offset + 1]) << 8) |
         (static_cast<uint32_t>(Bytes[Offset + 2]) << 16) | (static_cast<uint32_t>(Bytes[Offset + 3]) << 24);
}

// The record a merge of Stored must give: the defaults' layout id and used
// length, the stored bytes 32 to 638 with option 238 as the board leaves
// it, and nothing of the stored header or tail.
std::vector<uint8_t> MergedRecord(const std::vector<uint8_t> &Stored, Pin60 Mode) {
  std::vector<uint8_t> Record(kRecordSize, 0);
  const uint32_t Id = oracle::kDefaultsId;
  const uint32_t Used = oracle::kUsedLength;
  std::memcpy(Record.data(), &Id, 4);
  std::memcpy(Record.data() + 4, &Used, 4);
  std::memcpy(Record.data() + 32, Stored.data() + 32, oracle::kUsedLength - 32);
  Record[fuzz::kOption238Offset] = fuzz::Option238After(Mode, Stored[fuzz::kOption238Offset]);
  return Record;
}

struct Expectation {
  std::string Format;
  std::vector<uint64_t> Args;
  unsigned Reads;
  std::optional<std::vector<uint8_t>> MergedFrom;  // nullopt: defaults
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::PrepareDefaults();
  Input In(Data, Size);
  const auto Pin = static_cast<Pin60>(In.Pick(fuzz::kPin60Choices));
  const auto Mode = static_cast<ReadMode>(In.Pick(kReadModes));
  const uint8_t Flags = In.U8();
  const bool Present = (Flags & 1) == 0;
  const bool ForceRecordSize = (Flags & 2) != 0;
  const EFI_STATUS FailStatus = In.U64() | EFI_ERROR_BIT;
  const uint16_t PartialBytes = In.U16();
  // The variable as the second read finds it after a change: a size around
  // the record's, then its bytes.
  std::vector<uint8_t> Changed;
  if (Mode == ReadMode::ChangedBeforeSecond) {
    const uint16_t ChangedSize = (Flags & 4) != 0 ? kRecordSize : In.U16() % (2 * kRecordSize);
    Changed = In.Bytes(ChangedSize);
    Changed.resize(ChangedSize, 0x5A);
  }
  std::vector<uint8_t> Stored = In.Rest();
  if (ForceRecordSize) {
    Stored.resize(kRecordSize, 0xA5);
  }

  fuzz::Platform P;
  fuzz::AttachPin60(P.Machine, Pin);
  if (Present) {
    P.Firmware.SetStoredVariable(fuzz::kSettingsVariableName, fuzz::kSettingsVariableGuid, Stored);
  }
  // The simulated store cannot leave part of an empty variable behind.
  const bool Partial = !Stored.empty();
  switch (Mode) {
    case ReadMode::SecondReadFails:
      P.Firmware.FailGetVariable[2] = FailStatus;
      if (Partial) {
        P.Firmware.PartialWriteOnFailure[2] = PartialBytes;
      }
      break;
    case ReadMode::FirstReadFails:
      P.Firmware.FailGetVariable[1] = FailStatus;
      if (Partial) {
        P.Firmware.PartialWriteOnFailure[1] = PartialBytes;
      }
      break;
    case ReadMode::ChangedBeforeSecond:
    case ReadMode::GoneBeforeSecond:
      P.Firmware.BeforeGetVariable = [&P, &Changed, Mode](unsigned Number) {
        if (Number != 2) {
          return;
        }
        if (Mode == ReadMode::GoneBeforeSecond) {
          P.Firmware.DeleteStoredVariable(fuzz::kSettingsVariableName, fuzz::kSettingsVariableGuid);
        } else {
          P.Firmware.SetStoredVariable(fuzz::kSettingsVariableName, fuzz::kSettingsVariableGuid, Changed);
        }
      };
      break;
    case ReadMode::Plain:
      break;
  }

  // What the documented load makes of this store.
  Expectation Want;
  const size_t FirstSize = Present ? Stored.size() : 0;
  if (Mode == ReadMode::FirstReadFails || !Present || FirstSize != kRecordSize) {
    // A failed first read leaves the size at 0.
    Want = {kSizeMessage, {Mode == ReadMode::FirstReadFails ? 0 : FirstSize, kRecordSize}, 1, std::nullopt};
  } else if (Mode == ReadMode::SecondReadFails) {
    Want = {kStatusMessage, {FailStatus}, 2, std::nullopt};
  } else if (Mode == ReadMode::GoneBeforeSecond) {
    Want = {kStatusMessage, {EFI_NOT_FOUND}, 2, std::nullopt};
  } else if (Mode == ReadMode::ChangedBeforeSecond && Changed.size() > kRecordSize) {
    Want = {kStatusMessage, {EFI_BUFFER_TOO_SMALL}, 2, std::nullopt};
  } else if (Mode == ReadMode::ChangedBeforeSecond && Changed.size() != kRecordSize) {
    Want = {kSizeMessage, {Changed.size(), kRecordSize}, 2, std::nullopt};
  } else {
    const std::vector<uint8_t> &Merged = Mode == ReadMode::ChangedBeforeSecond ? Changed : Stored;
    Want = {kFoundMessage, {oracle::kStampId, oracle::kDefaultsId, oracle::kUsedLength}, 2, Merged};
  }

  const EFI_STATUS Status = P.Load();

  FUZZ_CHECK(Status == EFI_SUCCESS, "load returned 0x%llx", static_cast<unsigned long long>(Status));
  FUZZ_CHECK(P.Firmware.Count(fuzz::kSettingsHookGuid) == 1);
  fuzz::CheckLoadStaysOnItsPorts(P.Machine, false);
  const std::vector<uint8_t> Record = fuzz::RecordBytes();
  FUZZ_CHECK(Record.size() == kRecordSize);
  FUZZ_CHECK(Le32(Record, 4) == oracle::kUsedLength, "used length 0x%x", Le32(Record, 4));
  const uint32_t LayoutId = Le32(Record, 0);
  FUZZ_CHECK(LayoutId == oracle::kStampId || LayoutId == oracle::kDefaultsId, "layout id 0x%x", LayoutId);
  if (Want.MergedFrom.has_value()) {
    FUZZ_CHECK(Record == MergedRecord(*Want.MergedFrom, Pin), "the merge of a 1663-byte variable");
  } else {
    FUZZ_CHECK(Record == fuzz::DefaultsRecord(Pin), "defaults path differs from a load without a variable");
  }

  // A build whose print level or mask refuses error messages prints none.
  const bool Printed = platform::switches::MessagePrinted(0x80000000u);
  FUZZ_CHECK(P.Firmware.Messages.size() == (Printed ? 1u : 0u), "%zu messages", P.Firmware.Messages.size());
  if (Printed) {
    const sim::DebugMessage &Message = P.Firmware.Messages[0];
    FUZZ_CHECK(Message.Format == Want.Format, "message \"%s\"", Message.Format.c_str());
    FUZZ_CHECK(Message.Level == 0x80000000u);
    FUZZ_CHECK(Message.Args == Want.Args, "arguments of \"%s\"", Message.Text.c_str());
  }

  FUZZ_CHECK(P.Firmware.GetVariableCalls.size() == Want.Reads, "%zu reads", P.Firmware.GetVariableCalls.size());
  for (size_t Call = 0; Call < P.Firmware.GetVariableCalls.size(); ++Call) {
    const sim::VariableCall &Read = P.Firmware.GetVariableCalls[Call];
    FUZZ_CHECK(Read.Name == fuzz::kSettingsVariableName && sim::SameGuid(Read.Guid, fuzz::kSettingsVariableGuid));
    FUZZ_CHECK(!Read.AttributesRequested);
    FUZZ_CHECK(Read.SizeIn == (Call == 0 ? 0 : kRecordSize), "read %zu offered 0x%llx bytes", Call + 1,
               static_cast<unsigned long long>(Read.SizeIn));
  }

  std::optional<std::vector<uint8_t>> Final;
  if (Mode == ReadMode::ChangedBeforeSecond && Want.Reads == 2) {
    Final = Changed;
  } else if (Present && !(Mode == ReadMode::GoneBeforeSecond && Want.Reads == 2)) {
    Final = Stored;
  }
  fuzz::CheckVariableStoreUntouched(P.Firmware, Final.has_value() ? &*Final : nullptr);
  return 0;
}
