// SPDX-License-Identifier: BSD-2-Clause-Patent
// The channel list and the constructor that probes it.
#include "DebugChannels/DebugChannels.h"

constexpr const DEBUG_CHANNEL *const mDebugChannelList[] = {
    &mPortRedirectChannel, &mDebugToolChannel, &mDirectUartChannel, &mSerialLibChannel, NULL,
};

// The walks count with an 8-bit index.
static_assert(sizeof(mDebugChannelList) / sizeof(mDebugChannelList[0]) <= 256,
              "at most 255 channels in front of the NULL");

BOOLEAN AnyDebugChannelSupported(const DEBUG_CHANNEL *const *List) {
  BOOLEAN Any = FALSE;
  for (UINT8 Index = 0; List[Index] != NULL; Index++) {
    // Every channel is asked, also after one has said TRUE.
    if (List[Index]->IsSupported()) {
      Any = TRUE;
    }
  }
  return Any;
}

EFI_STATUS InitializeDebugChannels(const DEBUG_CHANNEL *const *List) {
  if (!AnyDebugChannelSupported(List)) {
    return EFI_SUCCESS;
  }
  for (UINT8 Index = 0; List[Index] != NULL; Index++) {
    if (List[Index]->IsSupported()) {
      List[Index]->Initialize();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS DebugChannelConstructor() { return InitializeDebugChannels(mDebugChannelList); }

VOID EFIAPI DebugChannelInitializeNothing() {}

BOOLEAN EFIAPI DebugChannelNoFilter(UINT64 * /*Filter*/) { return FALSE; }
