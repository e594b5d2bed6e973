// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Record.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "Driver.h"

namespace tool {

namespace {

// Builds the option catalogue once from the driver's four id maps, one map per width, and gives
// byte-level access to the records it describes. AddRows fills slots by option id and
// BuildCatalogue then proves that none was left empty, so a lookup is plain indexing. Values in
// records and file prefixes are handled as little-endian through ReadLe and WriteLe.
template <typename List>
void AddRows(std::vector<OptionInfo> &Options, const List &Map, uint8_t WidthCode) {
  for (const OPTION_ID_MAP &Row : Map.Rows) {
    if (Row.OptionId == OPTION_TABLE_END) {
      break;
    }
    // An Offset of 0 marks a slot not yet filled, so a second row for the same id throws,
    // whichever map it comes from.
    if (Row.OptionId >= Options.size() || Options[Row.OptionId].Offset != 0) {
      throw std::logic_error("option id map names option " + std::to_string(Row.OptionId) + " badly");
    }
    Options[Row.OptionId] = OptionInfo{Row.OptionId, Row.RecordOffset, WidthCode};
  }
}

std::vector<OptionInfo> BuildCatalogue() {
  std::vector<OptionInfo> Options(kOptionCount, OptionInfo{0, 0, 0});
  AddRows(Options, mOptionIdMap8, OPTION_WIDTH_8);
  AddRows(Options, mOptionIdMap16, OPTION_WIDTH_16);
  AddRows(Options, mOptionIdMap32, OPTION_WIDTH_32);
  AddRows(Options, mOptionIdMap64, OPTION_WIDTH_64);
  for (const OptionInfo &Option : Options) {
    // This also catches ids that no map names: their Offset is still 0, below the start of the
    // options.
    if (Option.Offset < SETTINGS_OPTIONS_OFFSET || Option.Offset + Option.Bytes() > SETTINGS_USED_LENGTH) {
      // The id comes from the slot's position, because an unfilled slot has Id 0 whatever its
      // index.
      throw std::logic_error("option id maps leave out option " + std::to_string(&Option - Options.data()));
    }
  }
  return Options;
}

}  // namespace

const std::vector<OptionInfo> &Catalogue() {
  // Built on first use and never changed, so pointers from FindOption stay valid for the rest of
  // the run.
  static const std::vector<OptionInfo> Options = BuildCatalogue();
  return Options;
}

// Id is compared at its full 64 bits before indexing, so a huge number can't be narrowed into a
// valid id.
const OptionInfo *FindOption(uint64_t Id) { return Id < kOptionCount ? &Catalogue()[Id] : nullptr; }

// Bytes 34 12 read as 0x1234. Size may be at most 8, and at() throws if the range leaves Data.
uint64_t ReadLe(const Bytes &Data, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Size; I++) {
    Value |= static_cast<uint64_t>(Data.at(Offset + I)) << (8 * I);
  }
  return Value;
}

// Data must already be long enough, since at() throws rather than growing it. Bits of Value above
// Size bytes are dropped.
void WriteLe(Bytes &Data, size_t Offset, size_t Size, uint64_t Value) {
  for (size_t I = 0; I < Size; I++) {
    Data.at(Offset + I) = static_cast<uint8_t>(Value >> (8 * I));
  }
}

bool BytesDiffer(const Bytes &A, const Bytes &B, size_t From, size_t To) {
  for (size_t I = From; I < To; I++) {
    if (A.at(I) != B.at(I)) {
      return true;
    }
  }
  return false;
}

// Call it only when at least one flag is true: with both false it still says the tail differs.
std::string HeaderTailText(bool Header, bool Tail) {
  return Header && Tail ? "the header and the tail differ" : Header ? "the header differs" : "the tail differs";
}

std::string HexValue(uint64_t Value, uint32_t Bytes) {
  char Text[32];
  // Two digits per byte is a minimum width: 0xF in 2 bytes gives 0x000F, but a value too big for
  // the field prints in full.
  std::snprintf(Text, sizeof(Text), "0x%0*llX", static_cast<int>(2 * Bytes), static_cast<unsigned long long>(Value));
  return Text;
}

std::string Hex32(uint64_t Value) { return HexValue(Value, 4); }

InputFile ReadTableFile(const std::string &Path) {
  return ReadBounded(
      Path, OPTION_TABLE_CAPACITY,
      "not an option table (the hook's buffer, the largest, holds " + std::to_string(OPTION_TABLE_CAPACITY) + ")");
}

// Sized once and filled: g++ 12 at -O3 reads the insertion behind a grown
// prefix as a read past it (-Wstringop-overread).
Bytes FileImage(const Bytes &Record, std::optional<uint32_t> Attributes) {
  const size_t Prefix = Attributes ? kEfivarfsPrefix : 0;
  Bytes Image(Prefix + Record.size());
  if (Attributes) {
    WriteLe(Image, 0, kEfivarfsPrefix, *Attributes);
  }
  std::copy(Record.begin(), Record.end(), Image.begin() + static_cast<std::ptrdiff_t>(Prefix));
  return Image;
}

}  // namespace tool
