// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds PI hand-off block lists for the simulated firmware's configuration
// table: well-formed blocks, and malformed ones as given.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include "Kit/Uefi.h"
}

namespace sim {

// Builds a PI HOB list: blocks appended in order, then the end block.
class HobListBuilder {
 public:
  // A GUID extension block: 24-byte header then Data, HobLength rounded up
  // to 8 unless Length overrides it.
  HobListBuilder &Guid(const EFI_GUID &Name, const std::vector<uint8_t> &Data,
                       std::optional<uint16_t> Length = std::nullopt);
  // Any block, bytes as given (malformed ones included).
  HobListBuilder &Raw(const std::vector<uint8_t> &Bytes);
  // A heap buffer block: HEAP_BUFFER_HEADER then Data.
  HobListBuilder &HeapBuffer(uint32_t Handle, const std::vector<uint8_t> &Data, uint8_t PoolKind = 4, uint8_t State = 1,
                             uint32_t Signature = 0x50414548u, std::optional<uint32_t> SizeField = std::nullopt,
                             std::optional<uint16_t> Length = std::nullopt);
  std::vector<uint8_t> Build(bool WithEnd = true) const;

 private:
  std::vector<uint8_t> Bytes_;
};

}  // namespace sim
