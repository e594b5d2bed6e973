// SPDX-License-Identifier: BSD-2-Clause-Patent
// Calls of the hook protocol: any hook id, any processor signature at the
// time of the call, any hook data (absent, without parameters, without a
// buffer or capacity, or a request with any capacity and a buffer of exactly
// that many bytes), any configuration tokens, and a record loaded from any
// 1663 stored bytes, each call at any task priority level, with the
// firmware's debug-print protocol present at the load or only afterwards.
//
// Invariants: every call returns EFI_SUCCESS and leaves the settings record,
// the hook data and the request as they were, and makes no access to the
// machine beyond reading the processor signature; the option table is written
// exactly as documented into a large enough buffer (and not one byte past
// the table), a smaller capacity is raised to 2107 with the buffer
// untouched, also when the request has no buffer (a size query); the
// family hook reads and writes the four tokens in the
// documented order and changes exactly the bits the options drive; a hook
// id that no row answers, or a family hook on another processor, touches
// nothing, not even the hook data (which is then a pointer that must not be
// followed); the configuration database is looked up and called only up
// to TPL_NOTIFY (the simulated firmware ends the run otherwise), so above
// it the family hook touches no token, whether an earlier call found the
// protocol or not; a database not laid out for the hook, or a PCD
// protocol in front of it whose walk cannot run (a member NULL, or
// GetNextToken failing), gets no token touched and one message saying why,
// at the first call that asks; a family hook that finds no database reports it with
// one status message, which needs the debug-print protocol: above
// TPL_NOTIFY it is dropped unless the protocol was kept at a lower level
// before (no lookup is made there either); the caller's level is the same
// after the call; the variable store is never written.
#include <array>

#include "FuzzSupport.h"
#include "SettingsCatalogue.h"
#include "SettingsDriver.h"

namespace {

using fuzz::Input;

const std::string kTokensMissing = "PCD tokens 485/498/559/591 not all there with their sizes: none is written\n";

// Widths and offsets of the options: the test side's catalogue.
using oracle::kOptionCount;

// The buffer after a table written over Before from Record.
std::vector<uint8_t> ExpectedTable(std::vector<uint8_t> Buffer, const std::vector<uint8_t> &Record) {
  auto Put16 = [&Buffer](size_t At, uint16_t Value) {
    Buffer[At] = static_cast<uint8_t>(Value);
    Buffer[At + 1] = static_cast<uint8_t>(Value >> 8);
  };
  const uint8_t Signature[] = {'$', 'I', 'N', 'V', 1, 0, 0, 0};
  std::memcpy(Buffer.data(), Signature, sizeof(Signature));
  size_t At = 32;
  for (unsigned Width : {1u, 2u, 4u}) {
    const uint8_t Code = Width == 1 ? 0 : (Width == 2 ? 1 : 2);
    for (unsigned Id = 0; Id < kOptionCount; ++Id) {
      if (oracle::kWidth[Id] != Width) {
        continue;
      }
      Put16(At, static_cast<uint16_t>(Id));
      Buffer[At + 2] = static_cast<uint8_t>((Buffer[At + 2] & 0xFC) | Code);
      std::memcpy(Buffer.data() + At + 3, Record.data() + oracle::kOffset[Id], Width);
      At += 3 + Width;
    }
  }
  FUZZ_CHECK(At == 2096);
  Put16(At, 0xFFFF);
  return Buffer;
}

uint64_t TriState(uint64_t Value, unsigned Bit, uint8_t Option) {
  if (Option == 0x0F) {
    return Value;
  }
  return Option == 0 ? (Value & ~(uint64_t{1} << Bit)) : (Value | (uint64_t{1} << Bit));
}

struct Tokens {
  uint32_t T485;
  uint64_t T498, T591;
  uint8_t T559;
};

// The four tokens after the family hook, from their values before.
Tokens ExpectedTokens(Tokens T, const std::vector<uint8_t> &R) {
  static constexpr std::pair<unsigned, unsigned> Bits485[] = {{569, 5},  {570, 6},  {571, 7},  {572, 8},
                                                              {573, 9},  {574, 10}, {575, 11}, {577, 12},
                                                              {579, 16}, {581, 26}, {583, 27}};
  for (const auto &[Offset, Bit] : Bits485) {
    T.T485 = static_cast<uint32_t>(TriState(T.T485, Bit, R[Offset]));
  }
  for (unsigned Bit = 0; Bit < 64; ++Bit) {
    T.T498 = TriState(T.T498, Bit, R[486 + Bit]);
  }
  uint8_t B = static_cast<uint8_t>(T.T591 >> 32);
  if (R[550] == 0) {
    B &= static_cast<uint8_t>(~0x01);
  } else if (R[550] != 0x0F) {
    B = static_cast<uint8_t>((B & 0xF0) | ((R[551] & 7) << 1) | 1);
  }
  if (R[552] == 0) {
    B &= static_cast<uint8_t>(~0x10);
  } else if (R[552] != 0x0F) {
    B = static_cast<uint8_t>((B & 0x0F) | 0x10 | ((R[553] & 7) << 5));
  }
  T.T591 = (T.T591 & ~(uint64_t{0xFF} << 32)) | (static_cast<uint64_t>(B) << 32);
  for (unsigned Bit = 0; Bit < 8; ++Bit) {
    T.T559 = static_cast<uint8_t>(TriState(T.T559, Bit, R[554 + Bit]));
  }
  return T;
}

uint64_t PickHookId(Input &In) {
  switch (In.Pick(6)) {
    case 0:
    case 1:
      return platform::kHookIdOptionTable;
    case 2:
      return platform::kHookIdFamilyTokens;
    case 3:
      // A known id with other upper bits, as a sign-extending caller passes it.
      return (In.Bit() ? platform::kHookIdOptionTable : platform::kHookIdFamilyTokens) | (In.U64() << 32);
    case 4:
      return In.U8();
    default:
      return In.U64();
  }
}

uint32_t PickCpuidEax(Input &In) {
  switch (In.Pick(4)) {
    case 0:
      return platform::kSupportedSignatures[0] | (In.U32() & ~platform::kSignatureMask);
    case 1:
      return platform::kSupportedSignatures[1] | (In.U32() & ~platform::kSignatureMask);
    default:
      return In.U32();
  }
}

uint32_t PickCapacity(Input &In) {
  switch (In.Pick(4)) {
    case 0:
      return In.U16() % platform::kOptionTableCapacity;
    case 1:
      // Around the table's size and the capacity demanded.
      return platform::kOptionTableWrittenSize - 2 + In.U8() % 16;
    case 2:
      return platform::kOptionTableCapacity;
    default:
      return platform::kOptionTableCapacity + In.U16() % 4096;
  }
}

// A pointer the driver must never follow: any access faults.
// NOLINTNEXTLINE(performance-no-int-to-ptr): an address nothing backs, never to be followed
HOOK_DATA *const kUntouchable = reinterpret_cast<HOOK_DATA *>(uintptr_t{0x18});

enum class DataShape : uint8_t { NoHookData, NoParams, NoBuffer, NoCapacity, Request };

// A caller's task priority level: the four named ones, or any other.
EFI_TPL PickTpl(Input &In) {
  static constexpr EFI_TPL kNamed[] = {4, 8, 16, 31};
  const unsigned Choice = In.Pick(5);
  return Choice < 4 ? kNamed[Choice] : 1 + In.U8() % 31;
}

// The debug-print protocol as the driver has it: kept once a message looked
// it up while it was installed.
struct DebugPrintState {
  bool Installed;
  bool Kept;
};

// The configuration database the hook calls meet: whether it is laid out for
// the family hook, and whether a call has found out already (the driver asks
// once per load).
struct DatabaseState {
  bool LaidOut;
  bool Asked;
  // The message the first call that asks gives when the database is not
  // laid out for the hook, as printed; and whether that call asks through
  // the protocol at all (not when a member the walk needs is NULL).
  std::string Missing = kTokensMissing;
  bool Walks = true;
};

void OneCall(fuzz::Platform &P, Input &In, const std::vector<uint8_t> &Record, bool PcdPresent, DebugPrintState &Print,
             DatabaseState &Database) {
  const uint64_t HookId = PickHookId(In);
  const uint32_t Eax = PickCpuidEax(In);
  P.Machine.SetSignature(Eax);
  const uint64_t Signature = Eax & platform::kSignatureMask;
  const bool RunsTable = HookId == platform::kHookIdOptionTable;
  const bool RunsFamily = HookId == platform::kHookIdFamilyTokens && (Signature == platform::kSupportedSignatures[0] ||
                                                                      Signature == platform::kSupportedSignatures[1]);

  const auto Shape = static_cast<DataShape>(In.Pick(5));
  const uint32_t Capacity = PickCapacity(In);
  const uint8_t Fill = In.U8();
  fuzz::ExactBuffer Buffer(Capacity, Fill);
  fuzz::ExactBuffer Size(sizeof(UINT32));
  std::memcpy(Size.Data(), &Capacity, sizeof(Capacity));
  fuzz::ExactBuffer Request(sizeof(OPTION_TABLE_REQUEST));
  const OPTION_TABLE_REQUEST Fields = {
      Shape == DataShape::NoBuffer ? nullptr : Buffer.Data(),
      Shape == DataShape::NoCapacity ? nullptr : reinterpret_cast<UINT32 *>(Size.Data())};
  std::memcpy(Request.Data(), &Fields, sizeof(Fields));
  fuzz::ExactBuffer Data(sizeof(HOOK_DATA));
  const HOOK_DATA DataFields = {In.U64(), Shape == DataShape::NoParams ? nullptr : Request.Data()};
  std::memcpy(Data.Data(), &DataFields, sizeof(DataFields));
  HOOK_DATA *HookData = Shape == DataShape::NoHookData ? nullptr : reinterpret_cast<HOOK_DATA *>(Data.Data());
  if (!RunsTable && !RunsFamily && In.Bit()) {
    HookData = kUntouchable;
  }
  auto *This = In.Bit() ? static_cast<SETTINGS_HOOK_PROTOCOL *>(P.Firmware.Find(fuzz::kSettingsHookGuid))
                        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address nothing backs, never to be followed
                        : reinterpret_cast<SETTINGS_HOOK_PROTOCOL *>(uintptr_t{0x28});
  const EFI_TPL Tpl = PickTpl(In);
  P.Firmware.Tpl = Tpl;

  const Tokens Before = {static_cast<uint32_t>(P.Firmware.Pcd[485]), P.Firmware.Pcd[498], P.Firmware.Pcd[591],
                         static_cast<uint8_t>(P.Firmware.Pcd[559])};
  const std::vector<uint8_t> BufferBefore = Buffer.Copy();
  const std::vector<uint8_t> RequestBefore = Request.Copy();
  const std::vector<uint8_t> DataBefore = Data.Copy();
  P.Firmware.PcdCalls.clear();
  P.Firmware.PcdQueries.clear();
  P.Firmware.Messages.clear();
  P.Machine.Trace.clear();

  const auto *Protocol = static_cast<SETTINGS_HOOK_PROTOCOL *>(P.Firmware.Find(fuzz::kSettingsHookGuid));
  const EFI_STATUS Status = Protocol->InvokeHook(This, HookData, HookId);

  FUZZ_CHECK(Status == EFI_SUCCESS, "hook 0x%llx returned 0x%llx", static_cast<unsigned long long>(HookId),
             static_cast<unsigned long long>(Status));
  FUZZ_CHECK(P.Firmware.Tpl == Tpl, "TPL %llu became %llu", static_cast<unsigned long long>(Tpl),
             static_cast<unsigned long long>(P.Firmware.Tpl));
  P.Firmware.Tpl = 4;
  FUZZ_CHECK(fuzz::RecordBytes() == Record, "hook 0x%llx changed the record", static_cast<unsigned long long>(HookId));
  FUZZ_CHECK(Data.Copy() == DataBefore && Request.Copy() == RequestBefore, "the hook data changed");
  // A hook call asks the processor for its signature and touches nothing else.
  for (const sim::Access &A : P.Machine.Trace) {
    FUZZ_CHECK(A.Kind == sim::AccessKind::Cpuid && A.Address == 0x80000001, "%s", sim::Describe(A).c_str());
  }

  uint32_t CapacityAfter;
  std::memcpy(&CapacityAfter, Size.Data(), sizeof(CapacityAfter));
  const bool Followable = Shape == DataShape::Request && HookData != kUntouchable;
  const bool SizeQuery = Shape == DataShape::NoBuffer && HookData != kUntouchable;
  if (RunsTable && Followable && Capacity >= platform::kOptionTableCapacity) {
    FUZZ_CHECK(CapacityAfter == Capacity, "capacity %u became %u", Capacity, CapacityAfter);
    FUZZ_CHECK(Buffer.Copy() == ExpectedTable(BufferBefore, Record), "the table in %u bytes", Capacity);
  } else if (RunsTable && (Followable || SizeQuery) && Capacity < platform::kOptionTableCapacity) {
    FUZZ_CHECK(CapacityAfter == platform::kOptionTableCapacity, "capacity %u became %u", Capacity, CapacityAfter);
    FUZZ_CHECK(Buffer.Copy() == BufferBefore, "a refused buffer of %u bytes was written", Capacity);
  } else {
    FUZZ_CHECK(CapacityAfter == Capacity, "capacity %u became %u", Capacity, CapacityAfter);
    FUZZ_CHECK(Buffer.Copy() == BufferBefore, "the buffer changed");
  }

  // Kept once found or not, the protocol is used only up to TPL_NOTIFY.
  const bool Found = RunsFamily && PcdPresent && Tpl <= 16;
  // The first call that finds it asks the database for the four, once.
  const bool Asks = Found && !Database.Asked;
  Database.Asked = Database.Asked || Found;
  const bool Reached = Found && Database.LaidOut;
  // A family hook without the database reports the failed lookup, and the
  // first one on a database not laid out for it says so; the message
  // reaches the firmware only through a kept protocol, or one it may look
  // up at this level.
  const bool Reports = RunsFamily && (!Found || (Asks && !Database.LaidOut));
  bool Message = false;
  if (Reports && platform::switches::MessageLooksUpProtocol(0x80000000u)) {
    Print.Kept = Print.Kept || (Tpl <= 16 && Print.Installed);
    Message = Print.Kept && platform::switches::MessagePrinted(0x80000000u);
  }
  FUZZ_CHECK(P.Firmware.Messages.size() == (Message ? 1u : 0u), "%zu messages at TPL %llu", P.Firmware.Messages.size(),
             static_cast<unsigned long long>(Tpl));
  if (Message && !Found) {
    FUZZ_CHECK(P.Firmware.Messages[0].Format == "\nASSERT_EFI_ERROR (Status = %r)\n" &&
               P.Firmware.Messages[0].Args == std::vector<uint64_t>{EFI_NOT_FOUND});
  } else if (Message) {
    FUZZ_CHECK(P.Firmware.Messages[0].Text == Database.Missing, "the message: %s", P.Firmware.Messages[0].Text.c_str());
  }
  // The database is asked in the first call that finds it, and only then;
  // the simulated one ends the run on any question outside it.
  FUZZ_CHECK(P.Firmware.PcdQueries.empty() != (Asks && Database.Walks), "%zu questions to the database",
             P.Firmware.PcdQueries.size());
  if (!Reached) {
    FUZZ_CHECK(P.Firmware.PcdCalls.empty(), "%zu token calls at TPL %llu", P.Firmware.PcdCalls.size(),
               static_cast<unsigned long long>(Tpl));
    return;
  }
  const Tokens After = ExpectedTokens(Before, Record);
  const std::vector<sim::PcdCall> Calls = {
      {"Get32", 485, Before.T485}, {"Set32", 485, After.T485}, {"Get64", 498, Before.T498}, {"Get64", 591, Before.T591},
      {"Get8", 559, Before.T559},  {"Set64", 498, After.T498}, {"Set64", 591, After.T591},  {"Set8", 559, After.T559},
  };
  FUZZ_CHECK(P.Firmware.PcdCalls == Calls, "token calls of the family hook");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In(Data, Size);
  const uint8_t Setup = In.U8();
  const bool PcdPresent = (Setup & 1) == 0;
  const bool Stored = (Setup & 2) == 0;
  // The debug-print protocol at the load and for the hook calls after it.
  const bool PrintAtLoad = (Setup & 4) == 0;
  const bool PrintLater = (Setup & 8) == 0;
  // Most inputs meet the database laid out for the hook; the others one that
  // is not, or a protocol in front of it whose walk cannot run, which the
  // hook must leave alone.
  const unsigned LayoutBits = (Setup >> 4) & 7;
  const auto Layout =
      LayoutBits < fuzz::kPcdLayoutChoices ? static_cast<fuzz::PcdLayout>(LayoutBits) : fuzz::PcdLayout::Four;
  const bool OwnProtocol = LayoutBits == fuzz::kPcdLayoutChoices || LayoutBits == fuzz::kPcdLayoutChoices + 1;
  const unsigned Which = Layout == fuzz::PcdLayout::Four && !OwnProtocol ? 0 : In.U8();
  const uint64_t Token485 = In.U32(), Token498 = In.U64(), Token591 = In.U64(), Token559 = In.U8();
  std::vector<uint8_t> Variable = Stored ? In.Bytes(oracle::kRecordSize) : std::vector<uint8_t>{};
  Variable.resize(oracle::kRecordSize, 0x0F);

  fuzz::Platform P;
  if (Stored) {
    P.Firmware.SetStoredVariable(fuzz::kSettingsVariableName, fuzz::kSettingsVariableGuid, Variable);
  }
  P.Firmware.SetPcdProtocolInstalled(PcdPresent);
  DatabaseState Database = {fuzz::ApplyPcdLayout(P.Firmware, Layout, Which), false};
  if (OwnProtocol) {
    const auto Walk = LayoutBits == fuzz::kPcdLayoutChoices ? fuzz::PcdWalk::MembersMissing : fuzz::PcdWalk::Fails;
    Database.Missing = fuzz::ApplyPcdWalk(P.Firmware, Walk, Which);
    Database.LaidOut = false;
    Database.Walks = Walk == fuzz::PcdWalk::Fails;
  }
  P.Firmware.Pcd = {{485, Token485}, {498, Token498}, {591, Token591}, {559, Token559}};
  P.Firmware.SetDebugPrintInstalled(PrintAtLoad);
  FUZZ_CHECK(P.Load() == EFI_SUCCESS);
  // The load's one message looks the protocol up where the build lets it.
  DebugPrintState Print = {PrintLater, PrintAtLoad && platform::switches::MessageLooksUpProtocol(0x80000000u)};
  P.Firmware.SetDebugPrintInstalled(PrintLater);
  fuzz::CheckLoadStaysOnItsPorts(P.Machine, false);
  const std::vector<uint8_t> Record = fuzz::RecordBytes();
  FUZZ_CHECK(Record.size() == oracle::kRecordSize);

  for (unsigned Call = 0; Call < 8 && !In.Empty(); ++Call) {
    OneCall(P, In, Record, PcdPresent, Print, Database);
  }
  fuzz::CheckVariableStoreUntouched(P.Firmware, Stored ? &Variable : nullptr);
  return 0;
}
