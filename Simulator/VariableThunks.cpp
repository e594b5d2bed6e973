// SPDX-License-Identifier: BSD-2-Clause-Patent
// The variable services: reads from the store, with failures and partial
// writes injected by call number; every write is refused.
#include <algorithm>
#include <cstring>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

// Serves variable reads from the firmware's store and refuses writes. GetVariable numbers its
// calls from 1, and that number selects the injected failure and partial write. Past the
// BeforeGetVariable callback, each way out goes through Finish, which logs the call.
struct VariableThunks : ServiceThunks {
  static EFIAPI EFI_STATUS GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data) {
    Firmware &Fw = F();
    // The current call joins the log in Finish, so the log's size plus one is its number.
    const unsigned Number = static_cast<unsigned>(Fw.GetVariableCalls.size()) + 1;
    // Runs before the store and the failure tables are searched, so changes it makes there affect
    // this same call.
    if (Fw.BeforeGetVariable) {
      Fw.BeforeGetVariable(Number);
    }
    VariableCall Call{};
    Call.Name = VariableName != nullptr ? NameOf(VariableName) : u"";
    Call.Guid = VendorGuid != nullptr ? *VendorGuid : EFI_GUID{};
    Call.AttributesRequested = Attributes != nullptr;
    Call.SizeIn = DataSize != nullptr ? *DataSize : 0;
    // Reads the size back on the way out, so *DataSize must be updated before Finish is called.
    auto Finish = [&](EFI_STATUS Status) {
      Call.SizeOut = DataSize != nullptr ? *DataSize : 0;
      Call.Status = Status;
      Fw.GetVariableCalls.push_back(Call);
      return Status;
    };
    if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
      return Finish(kInvalidParameter);
    }
    const Firmware::Variable *Found = nullptr;
    for (const auto &V : Fw.Variables_) {
      if (V.Name == Call.Name && SameGuid(V.Guid, *VendorGuid)) {
        // The search goes on after a match, so the last of several equal entries wins.
        Found = &V;
      }
    }
    // An injected failure outranks a missing variable or a short buffer, but not the null checks
    // above.
    auto Injected = Fw.FailGetVariable.find(Number);
    if (Injected != Fw.FailGetVariable.end()) {
      auto Partial = Fw.PartialWriteOnFailure.find(Number);
      if (Partial != Fw.PartialWriteOnFailure.end() && Found != nullptr && Data != nullptr) {
        // Bounded by the request, the stored data and the caller's buffer: 100 requested, 1663
        // stored and room for 64 copies 64 bytes. *DataSize stays as it was.
        const size_t Bytes = std::min({Partial->second, Found->Data.size(), static_cast<size_t>(*DataSize)});
        if (Bytes != 0) {
          std::memcpy(Data, Found->Data.data(), Bytes);
        }
      }
      return Finish(Injected->second);
    }
    if (Found == nullptr) {
      return Finish(kNotFound);
    }
    const UINTN Size = Found->Data.size();
    // A size of 0 with null Data is the usual size query; Attributes is not written on this path.
    if (*DataSize < Size) {
      *DataSize = Size;
      return Finish(kBufferTooSmall);
    }
    if (Data == nullptr && Size != 0) {
      return Finish(kInvalidParameter);
    }
    if (Size != 0) {
      std::memcpy(Data, Found->Data.data(), Size);
    }
    *DataSize = Size;
    if (Attributes != nullptr) {
      *Attributes = Found->Attributes;
    }
    return Finish(kSuccess);
  }

  static EFIAPI EFI_STATUS SetVariable(CHAR16 *, EFI_GUID *, UINT32, UINTN, VOID *) {
    ++F().SetVariableCalls;
    return kWriteProtected;
  }

  static void Bind(Firmware &Fw) {
    using T = VariableThunks;
    Fw.Rt_.GetVariable = &T::GetVariable;
    Fw.Rt_.SetVariable = &T::SetVariable;
  }
};

void detail::BindVariableThunks(Firmware &Fw) { VariableThunks::Bind(Fw); }

}  // namespace sim
