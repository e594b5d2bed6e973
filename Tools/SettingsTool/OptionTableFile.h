// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decoding and checking of a "$INV" option table as the driver's option
// table hook writes it into a caller's buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Record.h"

namespace tool {

struct TableEntry {
  size_t Position;  // byte offset of the entry in the table
  uint32_t Id;
  uint8_t Type;       // the whole type byte; bits 2-7 are not the driver's
  uint8_t WidthCode;  // Type bits 0-1
  uint64_t Value;
};

struct DecodedTable {
  size_t Size = 0;
  uint32_t Signature = 0;
  uint32_t Version = 0;
  std::vector<TableEntry> Entries;
  std::optional<size_t> EndMarker;    // position of the 0xFFFF, when found
  size_t Trailing = 0;                // bytes after the end marker
  std::vector<std::string> Problems;  // the first kMaxProblems
  size_t MoreProblems = 0;            // found beyond those
  bool Valid() const { return Problems.empty(); }
  size_t ProblemCount() const { return Problems.size() + MoreProblems; }
};

// Enough to see what is wrong; a buffer of garbage has hundreds.
constexpr size_t kMaxProblems = 20;

// Never fails: everything wrong with Table ends up in Problems. After a
// wrong signature or version the entries are not walked: the bytes are no
// table of this layout, and reading them as one only buries the cause.
DecodedTable DecodeOptionTable(const Bytes &Table);

}  // namespace tool
