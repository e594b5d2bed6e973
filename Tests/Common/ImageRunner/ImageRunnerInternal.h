// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the image runner's own files share; users include ImageRunner.h.
#pragma once

#include <cstdint>
#include <string>

#include "ImageRunner.h"

namespace image::detail {

constexpr uint64_t kPage = 4096;
constexpr unsigned kArgs = 16;
constexpr uint64_t kDirectionFlag = 1u << 10;

std::string Hex(uint64_t Value);

// Turns host calls of the image's pages into runs of the current runner;
// installed once, by the first runner made.
void InstallSegvHandler();

}  // namespace image::detail
