// SPDX-License-Identifier: BSD-2-Clause-Patent
// The family hook: carries 87 options of the settings record into the
// configuration tokens 485, 498, 591 and 559. Each token is read, changed in
// the bits the options drive and written back; the other bits keep their
// value. Consumes: the PCD protocol (by-number Get and Set, and GetNextToken
// and GetSize once per load, when it has them, to learn whether it holds
// the four).
#include "FamilyTokenMaps.h"
#include "HookDispatch.h"
#include "Kit/Debug.h"
#include "Kit/Services.h"

// Whether the database holds the four tokens as the hook uses them, learnt at
// the first call that reaches it.
constexpr UINT8 FAMILY_TOKENS_UNCHECKED = 0;
constexpr UINT8 FAMILY_TOKENS_FOUND = 1;
constexpr UINT8 FAMILY_TOKENS_MISSING = 2;
MODULE_STATE static UINT8 mFamilyTokensState = FAMILY_TOKENS_UNCHECKED;

// The tri-state rule that every driven bit follows.
static UINT64 ApplyTriState(UINT64 Value, UINT32 Bit, UINT8 Option) {
  const UINT64 Mask = 1ull << Bit;
  if (Option == OPTION_NO_CHANGE) {
    return Value;
  }
  return Option == 0 ? (Value & ~Mask) : (Value | Mask);
}

static BOOLEAN SwitchSets(UINT8 Option) { return Option != OPTION_NO_CHANGE && Option != 0; }

template <UINT32 Count>
static UINT64 ApplyTokenBits(UINT64 Value, const OPTION_TOKEN_BIT (&Rows)[Count], const UINT8 *Record) {
  for (const OPTION_TOKEN_BIT &Row : Rows) {
    Value = ApplyTriState(Value, Row.TokenBit, Record[Row.RecordOffset]);
  }
  return Value;
}

static UINT64 ApplyTokenBits(UINT64 Value, const OPTION_TOKEN_BIT_RUN &Run, const UINT8 *Record) {
  for (UINT32 Bit = 0; Bit < Run.Count; Bit++) {
    Value = ApplyTriState(Value, Bit, Record[Run.FirstOffset + Bit]);
  }
  return Value;
}

// Byte 4 of token 591. A switch that sets its bit also reloads the value
// bits above it; one that clears it leaves them.
static UINT64 ApplyToken591(UINT64 Value, const UINT8 *Record) {
  UINT8 Byte = static_cast<UINT8>(Value >> TOKEN_591_BYTE_SHIFT);
  for (const OPTION_SWITCHED_FIELD &Field : mToken591Fields) {
    const UINT8 Switch = Record[Field.SwitchOffset];
    Byte = static_cast<UINT8>(ApplyTriState(Byte, Field.FieldShift, Switch));
    if (SwitchSets(Switch)) {
      const UINT8 Loaded = static_cast<UINT8>(((Record[Field.ValueOffset] & SWITCHED_VALUE_MASK) << 1) | 1);
      Byte = static_cast<UINT8>((Byte & ~(SWITCHED_FIELD_MASK << Field.FieldShift)) | (Loaded << Field.FieldShift));
    }
  }
  return (Value & ~(0xFFull << TOKEN_591_BYTE_SHIFT)) | (static_cast<UINT64>(Byte) << TOKEN_591_BYTE_SHIFT);
}

// The numbers are bare. One the database lacks belongs to no entry and one it
// holds with another size to another driver's: a debug database stops on
// either, a release one reads past its tables or changes the other entry.
// And a database without one of the four, or with one of another size, is
// not laid out for this hook, so the other numbers need not be its tokens
// either: then none is touched. GetNextToken answers any number safely, so
// the default space is walked with it, once, up to the highest of the four;
// GetSize is asked only of the four as it gives them. The numbers must grow,
// or the walk ends. A protocol that a platform puts in front of the
// database may leave the two members NULL or refuse the walk: then it cannot
// run, and nothing is touched either.
static UINT8 WalkFamilyTokens(PCD_PROTOCOL *Pcd) {
  const FAMILY_TOKEN *Next = mFamilyTokens;
  UINTN Number = 0;
  EFI_STATUS Status = EFI_UNSUPPORTED;  // what a member left NULL counts as
  if (Pcd->GetNextToken != NULL && Pcd->GetSize != NULL) {
    for (;;) {
      const UINTN Previous = Number;
      Status = Pcd->GetNextToken(NULL, &Number);
      if (EFI_ERROR(Status) || Number <= Previous || Number > Next->Number) {
        break;
      }
      if (Number == Next->Number) {
        if (Pcd->GetSize(Number) != Next->Size) {
          break;
        }
        if (++Next == mFamilyTokens + sizeof(mFamilyTokens) / sizeof(mFamilyTokens[0])) {
          return FAMILY_TOKENS_FOUND;
        }
      }
    }
  }
  // EFI_NOT_FOUND ends the space (an empty one at once): the walk ran. Any
  // other error, or a member left NULL, and it cannot: the message names the
  // member.
  static const CHAR8 kBothMembers[] = "GetNextToken and GetSize";
  const BOOLEAN Ran = !EFI_ERROR(Status) || Status == EFI_NOT_FOUND;
  DebugPrint(DEBUG_ERROR,
             Ran ? "PCD tokens 485/498/559/591 not all there with their sizes: none is written\n"
                 : "PCD %a: %r, no token is written\n",
             Pcd->GetSize != NULL        ? "GetNextToken"
             : Pcd->GetNextToken != NULL ? kBothMembers + sizeof("GetNextToken and ") - 1
                                         : kBothMembers,
             Status);
  return FAMILY_TOKENS_MISSING;
}

static BOOLEAN FamilyTokensFound(PCD_PROTOCOL *Pcd) {
  if (mFamilyTokensState == FAMILY_TOKENS_UNCHECKED) {
    mFamilyTokensState = WalkFamilyTokens(Pcd);
  }
  return mFamilyTokensState == FAMILY_TOKENS_FOUND;
}

BOOLEAN EFIAPI FamilyTokensHook(SETTINGS_HOOK_PROTOCOL *, HOOK_DATA *, SETTINGS_RECORD *Settings) {
  if (Settings == NULL) {
    return FALSE;
  }
  // Without the protocol no token can be read, so none is written either;
  // the failed lookup has been reported and is tried again next call.
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd == NULL || !FamilyTokensFound(Pcd)) {
    return FALSE;
  }
  const UINT8 *Record = reinterpret_cast<const UINT8 *>(Settings);

  const UINT32 Token485 = Pcd->Get32(FAMILY_TOKEN_485);
  Pcd->Set32(FAMILY_TOKEN_485, static_cast<UINT32>(ApplyTokenBits(Token485, mToken485Bits, Record)));

  // All three are read before any of them is written.
  const UINT64 Token498 = Pcd->Get64(FAMILY_TOKEN_498);
  const UINT64 Token591 = Pcd->Get64(FAMILY_TOKEN_591);
  const UINT8 Token559 = Pcd->Get8(FAMILY_TOKEN_559);

  Pcd->Set64(FAMILY_TOKEN_498, ApplyTokenBits(Token498, mToken498Bits, Record));
  Pcd->Set64(FAMILY_TOKEN_591, ApplyToken591(Token591, Record));
  Pcd->Set8(FAMILY_TOKEN_559, static_cast<UINT8>(ApplyTokenBits(Token559, mToken559Bits, Record)));
  return TRUE;
}
