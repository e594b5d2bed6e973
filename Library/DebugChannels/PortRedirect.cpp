// SPDX-License-Identifier: BSD-2-Clause-Patent
// The port-redirect channel: text on an I/O port between two 32-bit markers.
#include "ErrorStop/ErrorStop.h"

#include "DebugChannels/DebugChannels.h"

// Brackets each text with two markers on one I/O port, so that a reader of the port can tell where
// a print begins and ends.
BOOLEAN EFIAPI PortRedirectIsSupported() { return DEBUG_CHANNEL_BUILD_SETTINGS.PortRedirectEnable; }

// The enable switch is not tested here, so a caller has to ask IsSupported first. An empty text
// still sends both markers, and line feeds go out unchanged.
VOID PortRedirectPrintWith(const DEBUG_CHANNEL_SETTINGS *Settings, const UINT8 *Text, UINTN Length) {
  const UINT32 Start = PORT_REDIRECT_START;
  const UINT32 End = PORT_REDIRECT_END;
  AccessIoWrite(ACCESS_WIDTH_32, Settings->PortRedirectPort, &Start, NULL);
  for (UINTN Index = 0; Index < Length; Index++) {
    AccessIoWrite(ACCESS_WIDTH_8, Settings->PortRedirectPort, &Text[Index], NULL);
  }
  AccessIoWrite(ACCESS_WIDTH_32, Settings->PortRedirectPort, &End, NULL);
}

VOID EFIAPI PortRedirectPrint(const UINT8 *Text, UINTN Length) {
  PortRedirectPrintWith(&DEBUG_CHANNEL_BUILD_SETTINGS, Text, Length);
}

constexpr DEBUG_CHANNEL mPortRedirectChannel = {
    PortRedirectIsSupported,
    DebugChannelInitializeNothing,
    DebugChannelNoFilter,
    PortRedirectPrint,
};
