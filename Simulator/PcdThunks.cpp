// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCD protocol's slots: the typed get and set slots the driver uses,
// logged in order, answered from the database's default space and refused
// (the run ends) outside it; GetNextToken and GetSize walk and size that
// space, or the walk answers as a platform's own protocol may; every other
// slot logs an unexpected call.
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

struct PcdThunks : ServiceThunks {
  // PCD protocol slots. The configuration database raises to TPL_NOTIFY
  // inside every call, which is illegal from above it.
  static void RequireLevel(const char *Op) { F().RequireTplAtMost(kTplNotify, (std::string("PCD ") + Op).c_str()); }
  static void LogPcd(const char *Op, UINTN Token, uint64_t Value) {
    RequireLevel(Op);
    F().PcdCalls.push_back({Op, Token, Value});
  }
  // The token as a by-number Get or Set of Size bytes may use it.
  static void RequirePcdToken(const char *Op, UINTN Token, UINTN Size) {
    RequireLevel(Op);
    auto It = F().PcdSizes.find(Token);
    if (It == F().PcdSizes.end()) {
      Fatal(std::string(Op) + " of PCD token " + std::to_string(Token) + ", which the database does not hold");
    }
    if (It->second != Size) {
      Fatal(std::string(Op) + " of PCD token " + std::to_string(Token) + ", which is " + std::to_string(It->second) +
            " bytes, not " + std::to_string(Size));
    }
  }
  template <typename Value>
  static Value PcdGet(const char *Op, UINTN Token) {
    RequirePcdToken(Op, Token, sizeof(Value));
    auto It = F().Pcd.find(Token);
    const Value Read = static_cast<Value>(It == F().Pcd.end() ? 0 : It->second);
    LogPcd(Op, Token, Read);
    return Read;
  }
  template <typename Value>
  static EFI_STATUS PcdSet(const char *Op, UINTN Token, Value Written) {
    RequirePcdToken(Op, Token, sizeof(Value));
    LogPcd(Op, Token, Written);
    F().Pcd[Token] = Written;
    return kSuccess;
  }
  static EFIAPI UINT8 PcdGet8(UINTN Token) { return PcdGet<UINT8>("Get8", Token); }
  static EFIAPI UINT32 PcdGet32(UINTN Token) { return PcdGet<UINT32>("Get32", Token); }
  static EFIAPI UINT64 PcdGet64(UINTN Token) { return PcdGet<UINT64>("Get64", Token); }
  static EFIAPI EFI_STATUS PcdSet8(UINTN Token, UINT8 Value) { return PcdSet<UINT8>("Set8", Token, Value); }
  static EFIAPI EFI_STATUS PcdSet32(UINTN Token, UINT32 Value) { return PcdSet<UINT32>("Set32", Token, Value); }
  static EFIAPI EFI_STATUS PcdSet64(UINTN Token, UINT64 Value) { return PcdSet<UINT64>("Set64", Token, Value); }
  static EFIAPI UINTN PcdGetSize(UINTN Token) {
    RequireLevel("GetSize");
    auto It = F().PcdSizes.find(Token);
    if (It == F().PcdSizes.end()) {
      Fatal("GetSize of PCD token " + std::to_string(Token) + ", which the database does not hold");
    }
    F().PcdQueries.push_back({"GetSize", Token, It->second});
    return It->second;
  }
  // The default space (a NULL GUID) less its unlisted numbers, or the
  // other space by its GUID: the next number after the one given, the first
  // for 0; none gives 0 and EFI_NOT_FOUND.
  static EFIAPI EFI_STATUS PcdGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
    RequireLevel("GetNextToken");
    if (TokenNumber == nullptr) {
      Fatal("GetNextToken without a token number");
    }
    const UINTN Given = *TokenNumber;
    if (F().PcdNextTokenError != kSuccess && Given >= F().PcdNextTokenErrorFrom) {
      F().PcdQueries.push_back({"GetNextToken", Given, Given});
      return F().PcdNextTokenError;
    }
    static const std::map<UINTN, UINTN> kNone;
    const std::map<UINTN, UINTN> &Space = Guid == nullptr                          ? F().PcdSizes
                                          : SameGuid(*Guid, F().PcdOtherSpaceGuid) ? F().PcdOtherSpace
                                                                                   : kNone;
    auto It = Space.upper_bound(Given);
    while (Guid == nullptr && It != Space.end() && F().PcdUnlisted.contains(It->first)) {
      ++It;
    }
    *TokenNumber = It == Space.end() ? 0 : It->first;
    F().PcdQueries.push_back({"GetNextToken", Given, *TokenNumber});
    return It == Space.end() ? kNotFound : kSuccess;
  }
  template <size_t Slot>
  static EFIAPI UINT64 PcdUnexpected(UINTN Token) {
    LogPcd(("Unexpected" + std::to_string(Slot)).c_str(), Token, 0);
    return 0;
  }
  template <size_t... Slot>
  static std::array<void *, sizeof...(Slot)> PcdTable(std::index_sequence<Slot...>) {
    return {reinterpret_cast<void *>(&PcdUnexpected<Slot>)...};
  }

  static void Bind(Firmware &Fw) {
    using T = PcdThunks;
    const auto Pcd = T::PcdTable(std::make_index_sequence<Firmware::kPcdSlots>());
    std::memcpy(Fw.PcdSlots_, Pcd.data(), sizeof(Fw.PcdSlots_));
    PCD_PROTOCOL *Typed = Fw.PcdProtocol();
    Typed->Get8 = &T::PcdGet8;
    Typed->Get32 = &T::PcdGet32;
    Typed->Get64 = &T::PcdGet64;
    Typed->Set8 = &T::PcdSet8;
    Typed->Set32 = &T::PcdSet32;
    Typed->Set64 = &T::PcdSet64;
    Typed->GetSize = &T::PcdGetSize;
    Typed->GetNextToken = &T::PcdGetNextToken;
  }
};

void detail::BindPcdThunks(Firmware &Fw) { PcdThunks::Bind(Fw); }

}  // namespace sim
