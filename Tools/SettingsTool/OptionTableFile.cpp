// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "OptionTableFile.h"

#include <set>

#include "Driver.h"
#include "Printable.h"

namespace tool {

namespace {

// Walks an option table from its header to the end marker, collecting entries and wording each
// fault instead of throwing. Header faults end the decoding early. After that, each entry's own
// width code decides where the next one starts, and the ids gathered on the way are finally
// compared with the catalogue to find the missing ones. Faults in an entry's meaning let the walk
// continue; running out of bytes ends it.
std::string WidthText(uint8_t Code) { return std::to_string(8u << Code) + "-bit"; }

}  // namespace

DecodedTable DecodeOptionTable(const Bytes &Table) {
  DecodedTable Result;
  Result.Size = Table.size();
  auto Problem = [&Result](const std::string &Text) {
    if (Result.Problems.size() < kMaxProblems) {
      Result.Problems.push_back(Text);
    } else {
      Result.MoreProblems++;
    }
  };

  if (Table.size() < OPTION_TABLE_HEADER_SIZE) {
    Problem(ByteCount(Table.size()) + ", shorter than the 32-byte header");
    return Result;
  }
  Result.Signature = static_cast<uint32_t>(ReadLe(Table, 0, 4));
  Result.Version = static_cast<uint32_t>(ReadLe(Table, 4, 4));
  if (Result.Signature != OPTION_TABLE_SIGNATURE) {
    Problem("signature " + Hex32(Result.Signature) + " is not \"$INV\" (" + Hex32(OPTION_TABLE_SIGNATURE) + ")");
  }
  if (Result.Version != OPTION_TABLE_VERSION) {
    Problem("version " + std::to_string(Result.Version) + ", expected " + std::to_string(OPTION_TABLE_VERSION));
  }
  if (!Result.Problems.empty()) {
    return Result;
  }

  std::set<uint32_t> Seen;
  size_t Position = OPTION_TABLE_HEADER_SIZE;
  // Every entry takes at least 4 bytes, so the walk ends within the buffer.
  while (true) {
    if (Position + 2 > Table.size()) {
      Problem("no end marker: the table runs out at byte " + std::to_string(Position));
      break;
    }
    const uint32_t Id = static_cast<uint32_t>(ReadLe(Table, Position, 2));
    if (Id == OPTION_TABLE_END) {
      Result.EndMarker = Position;
      Result.Trailing = Table.size() - (Position + 2);
      break;
    }
    if (Position + OPTION_ENTRY_VALUE_OFFSET > Table.size()) {
      Problem("entry at byte " + std::to_string(Position) + " (option " + std::to_string(Id) +
              ") is cut off before its type byte");
      break;
    }
    const uint8_t Type = Table[Position + OPTION_ENTRY_TYPE_OFFSET];
    const uint8_t Code = Type & OPTION_TYPE_WIDTH_MASK;
    const size_t ValueSize = size_t{1} << Code;
    if (Position + OPTION_ENTRY_VALUE_OFFSET + ValueSize > Table.size()) {
      Problem("entry at byte " + std::to_string(Position) + " (option " + std::to_string(Id) + ", " + WidthText(Code) +
              ") is cut off in its value");
      break;
    }
    TableEntry Entry{Position, Id, Type, Code, ReadLe(Table, Position + OPTION_ENTRY_VALUE_OFFSET, ValueSize)};
    const std::string Where = "entry at byte " + std::to_string(Position) + ": option " + std::to_string(Id);
    if (const OptionInfo *Option = FindOption(Id); Option == nullptr) {
      Problem(Where + " is not in the catalogue (ids 0 to " + std::to_string(kOptionCount - 1) + ")");
    } else if (Option->WidthCode != Code) {
      Problem(Where + " has width code " + std::to_string(Code) + " (" + WidthText(Code) +
              "); the catalogue makes it " + WidthText(Option->WidthCode));
    }
    if (!Seen.insert(Id).second) {
      Problem(Where + " occurs a second time");
    }
    Result.Entries.push_back(Entry);
    Position += OPTION_ENTRY_VALUE_OFFSET + ValueSize;
  }

  std::vector<uint32_t> Missing;
  for (const OptionInfo &Option : Catalogue()) {
    if (!Seen.contains(Option.Id)) {
      Missing.push_back(Option.Id);
    }
  }
  if (!Missing.empty()) {
    std::string Text = std::to_string(Missing.size()) + " of the " + std::to_string(kOptionCount) + " options missing:";
    const size_t Shown = Missing.size() < 10 ? Missing.size() : 10;
    for (size_t I = 0; I < Shown; I++) {
      Text.append(" ").append(std::to_string(Missing[I]));
    }
    if (Shown < Missing.size()) {
      Text += " ...";
    }
    Problem(Text);
  }
  return Result;
}

}  // namespace tool
