// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the image runner's own files share; users include ImageRunner.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ImageRunner.h"

namespace image::detail {

constexpr uint64_t kPage = 4096;
constexpr unsigned kArgs = 16;
constexpr uint64_t kDirectionFlag = 1u << 10;

std::string Hex(uint64_t Value);

// Turns host calls of the image's pages into runs of the current runner;
// installed once, by the first runner made.
void InstallSegvHandler();

// The spans [first, last] of offsets in Code at which an instruction that
// the decoder serves or refuses may start: every byte that can be such an
// opcode (or its 0x0F escape), with room for the prefixes and REX byte in
// front of it. A byte inside another instruction that matches costs a
// look at that instruction only.
std::vector<std::pair<uint64_t, uint64_t>> DecodedSpans(const uint8_t *Code, uint64_t Size);

}  // namespace image::detail
