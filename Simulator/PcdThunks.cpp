// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCD protocol's slots: the typed get and set slots the driver uses,
// logged in order; every other slot logs an unexpected call.
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

// Backs the PCD protocol with the firmware's Pcd map and a log of calls. Typed getters read the
// map, narrow the value and log it; typed setters log first and then store. Bind fills the whole
// slot table with logging fallbacks and then puts the typed functions over the slots they serve.
struct PcdThunks : ServiceThunks {
  // PCD protocol slots. The configuration database raises to TPL_NOTIFY
  // inside every call, which is illegal from above it.
  static void LogPcd(const char *Op, UINTN Token, uint64_t Value) {
    // The level check comes before the log entry and, in the setters, before the store.
    F().RequireTplAtMost(kTplNotify, (std::string("PCD ") + Op).c_str());
    F().PcdCalls.push_back({Op, Token, Value});
  }
  static uint64_t PcdValue(UINTN Token) {
    // An unset token reads as 0, and find keeps the read from creating an entry for it.
    auto It = F().Pcd.find(Token);
    return It == F().Pcd.end() ? 0 : It->second;
  }
  static EFIAPI UINT8 PcdGet8(UINTN Token) {
    // Narrowing happens before logging, so a stored 0x1FF is both logged and returned as 0xFF.
    const uint8_t Value = static_cast<uint8_t>(PcdValue(Token));
    LogPcd("Get8", Token, Value);
    return Value;
  }
  static EFIAPI UINT32 PcdGet32(UINTN Token) {
    const uint32_t Value = static_cast<uint32_t>(PcdValue(Token));
    LogPcd("Get32", Token, Value);
    return Value;
  }
  static EFIAPI UINT64 PcdGet64(UINTN Token) {
    const uint64_t Value = PcdValue(Token);
    LogPcd("Get64", Token, Value);
    return Value;
  }
  static EFIAPI EFI_STATUS PcdSet8(UINTN Token, UINT8 Value) {
    LogPcd("Set8", Token, Value);
    F().Pcd[Token] = Value;
    return kSuccess;
  }
  static EFIAPI EFI_STATUS PcdSet32(UINTN Token, UINT32 Value) {
    LogPcd("Set32", Token, Value);
    F().Pcd[Token] = Value;
    return kSuccess;
  }
  static EFIAPI EFI_STATUS PcdSet64(UINTN Token, UINT64 Value) {
    LogPcd("Set64", Token, Value);
    F().Pcd[Token] = Value;
    return kSuccess;
  }
  // Each slot number gets its own function, so the log names the slot that was called, such as
  // "Unexpected3".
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
    // This copy must come before the typed assignments, or it would overwrite them with the
    // fallbacks.
    std::memcpy(Fw.PcdSlots_, Pcd.data(), sizeof(Fw.PcdSlots_));
    PCD_PROTOCOL *Typed = Fw.PcdProtocol();
    Typed->Get8 = &T::PcdGet8;
    Typed->Get32 = &T::PcdGet32;
    Typed->Get64 = &T::PcdGet64;
    Typed->Set8 = &T::PcdSet8;
    Typed->Set32 = &T::PcdSet32;
    Typed->Set64 = &T::PcdSet64;
  }
};

void detail::BindPcdThunks(Firmware &Fw) { PcdThunks::Bind(Fw); }

}  // namespace sim
