// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings record as the tool handles it: the catalogue taken from the
// driver's option id maps, field access, and the files a record comes in.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileIo.h"
#include "Numbers.h"
#include "OptionCatalogue.h"

namespace tool {

constexpr uint32_t kOptionCount = SETTINGS_OPTION_COUNT;
// The option the board override sets at load.
constexpr uint32_t kBoardOption = BOARD_OVERRIDE_OPTION;

struct OptionInfo {
  uint32_t Id;
  uint32_t Offset;
  uint8_t WidthCode;  // as in the option table: 0, 1, 2, 3
  uint32_t Bytes() const { return 1u << WidthCode; }
  uint32_t Bits() const { return 8 * Bytes(); }
  uint64_t MaxValue() const { return Bits() == 64 ? ~0ull : (1ull << Bits()) - 1; }
};

// Every option, indexed by id, in the order and at the offsets the driver's
// option id maps give.
const std::vector<OptionInfo> &Catalogue();
const OptionInfo *FindOption(uint64_t Id);

uint64_t ReadLe(const Bytes &Data, size_t Offset, size_t Size);
void WriteLe(Bytes &Data, size_t Offset, size_t Size, uint64_t Value);
inline uint64_t OptionValue(const Bytes &Record, const OptionInfo &Option) {
  return ReadLe(Record, Option.Offset, Option.Bytes());
}

// Whether bytes From to To (exclusive) differ between two records.
bool BytesDiffer(const Bytes &A, const Bytes &B, size_t From, size_t To);
// "the header and the tail differ", "the header differs", "the tail differs".
std::string HeaderTailText(bool Header, bool Tail);

// "0x0F", "0x0FF5", "0x00000001": as many digits as the field holds.
std::string HexValue(uint64_t Value, uint32_t Bytes);
std::string Hex32(uint64_t Value);

// The bytes of an option table file, no more than the hook's buffer holds.
InputFile ReadTableFile(const std::string &Path);
Bytes FileImage(const Bytes &Record, std::optional<uint32_t> Attributes);

}  // namespace tool
