// SPDX-License-Identifier: BSD-2-Clause-Patent
// The serial-library channel: the kit's 16550 write, always available.
#include "Kit/Serial.h"

#include "DebugChannels/DebugChannels.h"

BOOLEAN EFIAPI SerialLibIsSupported() { return TRUE; }

VOID EFIAPI SerialLibPrint(const UINT8 *Text, UINTN Length) { (VOID) SerialPortWrite(Text, Length); }

constexpr DEBUG_CHANNEL mSerialLibChannel = {
    SerialLibIsSupported,
    DebugChannelInitializeNothing,
    DebugChannelNoFilter,
    SerialLibPrint,
};
