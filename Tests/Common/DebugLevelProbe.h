// SPDX-License-Identifier: BSD-2-Clause-Patent
// What Kit/Debug.h's print decision admits in one build configuration, for
// a few levels (Tests/Common/DebugLevelProbe.cpp, once per configuration).
#pragma once

#include <cstddef>
#include <cstdint>

struct DEBUG_LEVEL_ADMITTED {
  uint64_t Level;
  bool Admitted;
};

inline constexpr size_t kDebugLevelProbes = 5;
