// SPDX-License-Identifier: BSD-2-Clause-Patent
// Kit/Debug.h's build-time print decision, compiled once per build
// configuration (cmake/PlatformConfigurations.cmake) with that
// configuration's switches, under the name DEBUG_LEVEL_PROBE gives it. The
// unit tests hold each against what its configuration promises. It is
// evaluated here, at compile time: a call would reach whichever
// configuration's copy of the inline function the link kept.
#include "Tests/Common/DebugLevelProbe.h"

#include "Kit/Debug.h"

#define DEBUG_LEVEL_ADMITS(Level) \
  { Level, DebugPrintLevelEnabled(Level) != FALSE }

extern "C" constinit const DEBUG_LEVEL_ADMITTED DEBUG_LEVEL_PROBE[kDebugLevelProbes] = {
    DEBUG_LEVEL_ADMITS(0),
    DEBUG_LEVEL_ADMITS(0x00000001),
    DEBUG_LEVEL_ADMITS(DEBUG_INFO),
    DEBUG_LEVEL_ADMITS(DEBUG_ERROR),
    DEBUG_LEVEL_ADMITS(DEBUG_ERROR | DEBUG_INFO),
};
