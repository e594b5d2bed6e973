// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names: GUIDs as text, status codes as firmware prints %r.
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Simulator/Firmware.h"

namespace sim {

using namespace platform;

// Turns GUIDs and status codes into readable text and compares GUIDs. GuidText gives a fixed
// uppercase form that the protocol services also use as the key when they look up refusals, so a
// change of format changes those lookups too. StatusText splits errors from successes and warnings
// by the error bit, indexes a table for each, and falls back to hexadecimal for values without a
// name.
std::string GuidText(const EFI_GUID &Guid) {
  // The text takes 36 characters and a terminator, 37 bytes in all, so it fits.
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Buffer;
}

// Comparing raw bytes works because the GUID's fields, 4 + 2 + 2 + 8 bytes, fill its 16 bytes with
// no padding.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

std::string StatusText(EFI_STATUS Status) {
  // The position in this table is the error code, so the order matters and the null entries hold
  // the place of codes without a name. Code 14, for example, gives "Not Found".
  static const char *const kErrors[] = {nullptr,
                                        "Load Error",
                                        "Invalid Parameter",
                                        "Unsupported",
                                        "Bad Buffer Size",
                                        "Buffer Too Small",
                                        "Not Ready",
                                        "Device Error",
                                        "Write Protected",
                                        "Out of Resources",
                                        "Volume Corrupt",
                                        "Volume Full",
                                        "No Media",
                                        "Media changed",
                                        "Not Found",
                                        "Access Denied",
                                        "No Response",
                                        "No mapping",
                                        "Time out",
                                        "Not started",
                                        "Already started",
                                        "Aborted",
                                        "ICMP Error",
                                        "TFTP Error",
                                        "Protocol Error",
                                        "Incompatible Version",
                                        "Security Violation",
                                        "CRC Error",
                                        "End of Media",
                                        nullptr,
                                        nullptr,
                                        "End of File",
                                        "Invalid Language",
                                        "Compromised Data"};
  static const char *const kWarnings[] = {"Success",
                                          "Warning Unknown Glyph",
                                          "Warning Delete Failure",
                                          "Warning Write Failure",
                                          "Warning Buffer Too Small",
                                          "Warning Stale Data"};
  if (IsError(Status)) {
    // The error bit must go before indexing, since with it the value would lie far beyond the
    // table.
    const EFI_STATUS Code = Status & ~kErrorBit;
    // The null check sends the gaps at 0, 29 and 30 on to the hexadecimal fallback.
    if (Code < sizeof(kErrors) / sizeof(kErrors[0]) && kErrors[Code] != nullptr) {
      return kErrors[Code];
    }
  } else if (Status < sizeof(kWarnings) / sizeof(kWarnings[0])) {
    return kWarnings[Status];
  }
  char Buffer[24];
  // Status is printed rather than Code, so an unnamed error still shows its error bit. The unnamed
  // warning 6 comes out as "0000000000000006".
  std::snprintf(Buffer, sizeof(Buffer), "%016" PRIX64, static_cast<uint64_t>(Status));
  return Buffer;
}

}  // namespace sim
