// SPDX-License-Identifier: BSD-2-Clause-Patent
// A test-only copy of the driver, for the hardened platform alone: the
// driver's own objects with this entry in front. After the driver's load it
// writes past the end of the driver's 1663-byte record, one byte at a time,
// each announced on the firmware's debug port (0x402) with its address, so
// that the firmware's fault report can be matched to the write that caused
// it. With a heap guard the firmware ends the pool block at a guard page;
// nothing after the write that meets it runs.
#include "Kit/Cpu.h"
#include "SettingsDriver.h"

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr UINT16 kDebugPort = 0x402;
// The bytes written past the record: the first one past it, and the next,
// which lies past the 8-byte granule the firmware's pool rounds it up to.
constexpr UINTN kBytesPast = 2;

VOID Say(const CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    IoWrite8(kDebugPort, static_cast<UINT8>(*Text));
  }
}

VOID SayHex(UINT64 Value) {
  Say("0x");
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) {
    IoWrite8(kDebugPort, static_cast<UINT8>("0123456789ABCDEF"[(Value >> Shift) & 0xF]));
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OverflowEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS Status = ImageEntryPoint(ImageHandle, SystemTable);
  Say("SettingsOverflow: loaded status=");
  SayHex(Status);
  Say(" record=");
  SayHex(reinterpret_cast<UINTN>(mSettingsRecord));
  Say("\n");
  if (mSettingsRecord == NULL) {
    return Status;
  }
  volatile UINT8 *Record = reinterpret_cast<volatile UINT8 *>(mSettingsRecord);
  for (UINTN Offset = SETTINGS_RECORD_SIZE; Offset < SETTINGS_RECORD_SIZE + kBytesPast; Offset++) {
    Say("SettingsOverflow: writing address=");
    SayHex(reinterpret_cast<UINTN>(&Record[Offset]));
    Say("\n");
    Record[Offset] = 0xA5;
  }
  Say("SettingsOverflow: no fault\n");
  return Status;
}
