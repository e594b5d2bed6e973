// SPDX-License-Identifier: BSD-2-Clause-Patent
// The family hook in real firmware. The firmware's configuration database
// does not hold this platform's tokens, so the client puts its own
// configuration database protocol in place of the firmware's for a while: the
// by-number Get and Set slots the hook uses answer from four tokens the client
// holds and log every call; every other slot logs the call as unexpected and
// passes it on to the firmware's. The driver locates the protocol at its
// first use, so each load made while the replacement is in place uses it.
#include "Client.h"
// The C caller declares its functions without C++ linkage.
extern "C" {
#include "SettingsCaller.h"
}

namespace {

// The by-number slots the hook uses; the replacement has as many slots as the
// highest of them needs.
constexpr UINT32 kSlotGet8 = 1;
constexpr UINT32 kSlotGet32 = 3;
constexpr UINT32 kSlotGet64 = 4;
constexpr UINT32 kSlotSet8 = 15;
constexpr UINT32 kSlotSet32 = 17;
constexpr UINT32 kSlotSet64 = 18;
constexpr UINT32 kSlots = 19;

struct PcdTable {
  VOID *Slots[kSlots];
};
static_assert(sizeof(PcdTable) >= sizeof(PCD_PROTOCOL), "the replacement covers every typed slot");

PcdTable mReplacement;
const PcdTable *mOriginal;
EFI_HANDLE mPcdHandle;

struct Token {
  UINT64 Number;
  UINT64 Value;
};
Token mTokens[] = {{485, 0}, {498, 0}, {591, 0}, {559, 0}};

struct PcdCall {
  UINT32 Slot;
  UINT64 Token;
  UINT64 Value;  // returned by a Get, given to a Set
};
constexpr UINT32 kMaxCalls = 40;
PcdCall mCalls[kMaxCalls];
UINT32 mCallCount;
UINT32 mCallsLost;

VOID LogCall(UINT32 Slot, UINT64 TokenNumber, UINT64 Value) {
  if (mCallCount >= kMaxCalls) {
    mCallsLost++;
    return;
  }
  mCalls[mCallCount++] = {Slot, TokenNumber, Value};
}

Token *FindToken(UINTN Number) {
  for (Token &T : mTokens) {
    if (T.Number == Number) {
      return &T;
    }
  }
  return nullptr;
}

const PCD_PROTOCOL *Original() { return reinterpret_cast<const PCD_PROTOCOL *>(mOriginal); }

// Tokens the client does not hold are read from the firmware's database;
// writes to them are refused rather than passed on.
UINT8 EFIAPI ClientGet8(UINTN TokenNumber) {
  Token *T = FindToken(TokenNumber);
  UINT8 Value = T != nullptr ? static_cast<UINT8>(T->Value) : Original()->Get8(TokenNumber);
  LogCall(kSlotGet8, TokenNumber, Value);
  return Value;
}

UINT32 EFIAPI ClientGet32(UINTN TokenNumber) {
  Token *T = FindToken(TokenNumber);
  UINT32 Value = T != nullptr ? static_cast<UINT32>(T->Value) : Original()->Get32(TokenNumber);
  LogCall(kSlotGet32, TokenNumber, Value);
  return Value;
}

UINT64 EFIAPI ClientGet64(UINTN TokenNumber) {
  Token *T = FindToken(TokenNumber);
  UINT64 Value = T != nullptr ? T->Value : Original()->Get64(TokenNumber);
  LogCall(kSlotGet64, TokenNumber, Value);
  return Value;
}

EFI_STATUS SetToken(UINT32 Slot, UINTN TokenNumber, UINT64 Value) {
  LogCall(Slot, TokenNumber, Value);
  Token *T = FindToken(TokenNumber);
  if (T == nullptr) {
    return EFI_NOT_FOUND;
  }
  T->Value = Value;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClientSet8(UINTN TokenNumber, UINT8 Value) { return SetToken(kSlotSet8, TokenNumber, Value); }
EFI_STATUS EFIAPI ClientSet32(UINTN TokenNumber, UINT32 Value) { return SetToken(kSlotSet32, TokenNumber, Value); }
EFI_STATUS EFIAPI ClientSet64(UINTN TokenNumber, UINT64 Value) { return SetToken(kSlotSet64, TokenNumber, Value); }

// Any other slot: logged (first argument as the token, no value) and passed
// on with the argument registers and stack slots as the caller left them.
using AnySlot = UINT64(EFIAPI *)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);

template <UINT32 Slot>
UINT64 EFIAPI ForwardSlot(UINT64 A, UINT64 B, UINT64 C, UINT64 D, UINT64 E, UINT64 F) {
  LogCall(Slot, A, 0);
  AnySlot Target = reinterpret_cast<AnySlot>(mOriginal->Slots[Slot]);
  return Target != nullptr ? Target(A, B, C, D, E, F) : 0;
}

template <UINT32... Index>
VOID FillForwarders(PcdTable *Table) {
  ((Table->Slots[Index] = reinterpret_cast<VOID *>(&ForwardSlot<Index>)), ...);
}

VOID BuildReplacement() {
  FillForwarders<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18>(&mReplacement);
  mReplacement.Slots[kSlotGet8] = reinterpret_cast<VOID *>(&ClientGet8);
  mReplacement.Slots[kSlotGet32] = reinterpret_cast<VOID *>(&ClientGet32);
  mReplacement.Slots[kSlotGet64] = reinterpret_cast<VOID *>(&ClientGet64);
  mReplacement.Slots[kSlotSet8] = reinterpret_cast<VOID *>(&ClientSet8);
  mReplacement.Slots[kSlotSet32] = reinterpret_cast<VOID *>(&ClientSet32);
  mReplacement.Slots[kSlotSet64] = reinterpret_cast<VOID *>(&ClientSet64);
}

VOID *LocatedPcd() {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->LocateProtocol(&gPcdGuid, nullptr, &Interface)) ? nullptr : Interface;
}

// Puts the replacement on the handle that carries the firmware's protocol.
EFI_STATUS SwapIn(UINT32 *Handles) {
  *Handles = 0;
  mOriginal = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPcdGuid, nullptr, &Count, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Handles = static_cast<UINT32>(Count);
  mPcdHandle = Buffer[0];
  gBS->FreePool(Buffer);
  VOID *Interface = nullptr;
  Status = gBS->HandleProtocol(mPcdHandle, &gPcdGuid, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  mOriginal = static_cast<const PcdTable *>(Interface);
  BuildReplacement();
  return gBS->ReinstallProtocolInterface(mPcdHandle, &gPcdGuid, Interface, &mReplacement);
}

EFI_STATUS SwapOut() {
  return gBS->ReinstallProtocolInterface(mPcdHandle, &gPcdGuid, &mReplacement, const_cast<PcdTable *>(mOriginal));
}

// ---------------------------------------------------------------------------
// The two records and token sets. Record: the sequence seeded with Seed, then
// offsets 486..583 (the bytes the hook reads, and the four between them it
// does not) set to kTriStates[(offset + Rotation) % 8], then options 397..400
// at offsets 550..553 as given. The runner builds the same.

constexpr UINT8 kTriStates[8] = {0x0F, 0x00, 0x01, 0x0E, 0x10, 0xFF, 0x0F, 0x00};
constexpr UINT32 kFirstFamilyOffset = 486;
constexpr UINT32 kLastFamilyOffset = 583;
constexpr UINT32 kOption397Offset = 550;

struct FamilyCase {
  const char *Name;
  const char *Title;
  UINT32 Seed;
  UINT32 Rotation;
  UINT8 Options397To400[4];
  UINT64 Tokens[4];  // 485, 498, 591, 559
  UINT32 Calls;      // hook calls in a row
};

constexpr FamilyCase kCases[] = {
    {"family-a",
     "Family hook, record A (option 397 clear, 399 set), called twice",
     0xFA01,
     0,
     {0x00, 0x0F, 0x10, 0x0D},
     {0xA5A55A5Au, 0x0123456789ABCDEFull, 0xFEDCBA9976543210ull, 0x96},
     2},
    {"family-b",
     "Family hook, record B (option 397 set, 399 clear)",
     0xFA02,
     3,
     {0x01, 0x05, 0x00, 0x0F},
     {0x5A5AA5A5u, 0xFEDCBA9876543210ull, 0x123456FF9ABCDEF0ull, 0x69},
     1},
};

UINT8 mRecord[platform::kSettingsRecordSize];

VOID BuildRecord(const FamilyCase &C) {
  FillSequence(mRecord, sizeof(mRecord), C.Seed);
  for (UINT32 Offset = kFirstFamilyOffset; Offset <= kLastFamilyOffset; Offset++) {
    mRecord[Offset] = kTriStates[(Offset + C.Rotation) % 8];
  }
  CopyBytes(&mRecord[kOption397Offset], C.Options397To400, 4);
}

VOID EmitCalls() {
  for (UINT32 Index = 0; Index < mCallCount; Index++) {
    const PcdCall &Call = mCalls[Index];
    Tag("PCD");
    FieldDec("index", Index);
    FieldDec("slot", Call.Slot);
    FieldDec("token", Call.Token);
    Field("value", Call.Value);
    EndLine();
  }
}

VOID RunCase(const FamilyCase &C) {
  BeginTest(C.Name, C.Title);
  UINT32 Handles = 0;
  EFI_STATUS Swap = SwapIn(&Handles);
  const BOOLEAN Ours = !EFI_ERROR(Swap) && LocatedPcd() == &mReplacement ? TRUE : FALSE;
  Tag("PCDSWAP");
  FieldDec("handles", Handles);
  Field("status", Swap);
  FieldDec("located-ours", Ours);
  EndLine();
  if (!EFI_ERROR(Swap)) {
    for (UINT32 Index = 0; Index < 4; Index++) {
      mTokens[Index].Value = C.Tokens[Index];
    }
    mCallCount = 0;
    mCallsLost = 0;
    BuildRecord(C);
    EFI_STATUS Stored = StoreSettingsVariable(mRecord, sizeof(mRecord));
    LoadResult Loaded = LoadDriver();
    Tag("FAMLOAD");
    Field("var", Stored);
    Field("load", Loaded.Load);
    Field("start", Loaded.Start);
    FieldDec("hooks", Loaded.Hooks.Count);
    EndLine();
    if (Loaded.Hooks.Count == 1) {
      SETTINGS_HOOK_PROTOCOL *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(Loaded.Hooks.Items[0].Interface);
      for (UINT32 Call = 0; Call < C.Calls; Call++) {
        HOOK_DATA Data = {0x594C494D4146ull, nullptr};
        EFI_STATUS Status = Hook->InvokeHook(Hook, &Data, platform::kHookIdFamilyTokens);
        Tag("INVOKE");
        FieldDec("call", Call);
        Field("status", Status);
        EndLine();
      }
      EmitCalls();
      Tag("TOKENS");
      Field("t485", mTokens[0].Value);
      Field("t498", mTokens[1].Value);
      Field("t591", mTokens[2].Value);
      Field("t559", mTokens[3].Value);
      FieldDec("lost", mCallsLost);
      EndLine();

      // The record the hook read, as a C caller sees it through the table.
      UINT32 Required = 0;
      FillBytes(gTable, sizeof(gTable), 0xFF);
      UINTN Entries = SettingsCallerExportTable(gBS, gTable, platform::kOptionTableCapacity, &Required);
      TableSummary Summary = DecodeTable(gTable, platform::kOptionTableCapacity);
      Tag("CEXPORT");
      FieldDec("entries", Entries);
      FieldDec("required", Required);
      FieldDec("valid", Summary.Valid);
      EndLine();
      for (UINT32 Offset = kFirstFamilyOffset; Offset <= kLastFamilyOffset; Offset += 49) {
        Tag("FAMREC");
        FieldDec("at", Offset);
        FieldBytes("bytes", &gDecodedRecord[Offset], 49);
        EndLine();
      }
    }
  }
  CleanResult Clean = RemoveLoadProtocols();
  EFI_STATUS Back = EFI_NOT_STARTED;
  if (!EFI_ERROR(Swap)) {
    Back = SwapOut();
  }
  const BOOLEAN Theirs = mOriginal != nullptr && LocatedPcd() == mOriginal ? TRUE : FALSE;
  EmitClean(Clean);
  Tag("PCDBACK");
  Field("status", Back);
  FieldDec("located-original", Theirs);
  EndLine();
  EndTest(C.Name);
}

}  // namespace

VOID RunFamilyTokenTest() {
  // Without a supported signature no hook protocol exists to call.
  if (!gSupported) {
    return;
  }
  for (const FamilyCase &C : kCases) {
    RunCase(C);
  }
}
