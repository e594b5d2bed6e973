// SPDX-License-Identifier: BSD-2-Clause-Patent
// table: a "$INV" option table decoded and checked against the catalogue;
// export: the table the driver exports for a stored record.
#include "Commands.h"
#include "Driver.h"
#include "OptionTableFile.h"
#include "Printable.h"

namespace tool {

namespace {

// Takes the lowest byte first, so the text reads as the bytes stand in a little-endian field:
// 0x564E4924 gives "$INV". A byte outside 0x20 to 0x7E becomes a dot, which keeps control
// characters out of the report.
std::string SignatureText(uint32_t Signature) {
  std::string Text;
  for (unsigned I = 0; I < 4; I++) {
    const char C = static_cast<char>(Signature >> (8 * I));
    Text += (C >= 0x20 && C < 0x7F) ? C : '.';
  }
  return Text;
}

void PrintTable(const std::string &Path, const DecodedTable &Table, std::ostream &Out) {
  unsigned PerWidth[4] = {};
  for (const TableEntry &Entry : Table.Entries) {
    // WidthCode indexes four counters, so this relies on the decoder giving entries a code of 0 to
    // 3. The width in bits is 8 << code: code 0 is 8 bits, code 3 is 64.
    PerWidth[Entry.WidthCode]++;
  }
  Out << DisplayName(Path, false) << ": " << ByteCount(Table.Size) << "\n";
  // Data shorter than a header has no signature or version to show; the report then goes from the
  // size to the problems.
  if (Table.Size >= OPTION_TABLE_HEADER_SIZE) {
    Out << "Signature " << Hex32(Table.Signature) << " \"" << SignatureText(Table.Signature) << "\", version "
        << Table.Version << "\n"
        << "Entries: " << Table.Entries.size() << " (" << PerWidth[0] << " of 8 bits, " << PerWidth[1]
        << " of 16 bits, " << PerWidth[2] << " of 32 bits, " << PerWidth[3] << " of 64 bits)";
    if (Table.EndMarker) {
      Out << ", end marker at byte " << *Table.EndMarker;
      if (Table.Trailing != 0) {
        Out << ", " << Table.Trailing << " byte(s) after it";
      }
    }
    Out << "\n";
  }
  if (!Table.Entries.empty()) {
    Out << "\n" << PadLeft("Byte", 6) << PadLeft("Id", 6) << PadLeft("Width", 7) << "  Value\n";
    for (const TableEntry &Entry : Table.Entries) {
      Out << PadLeft(std::to_string(Entry.Position), 6) << PadLeft(std::to_string(Entry.Id), 6)
          << PadLeft(std::to_string(8u << Entry.WidthCode), 7) << "  " << HexValue(Entry.Value, 1u << Entry.WidthCode)
          << "\n";
    }
  }
  if (Table.Valid()) {
    Out << "\nValid: every option once, each with the catalogue's width.\n";
    return;
  }
  Out << "\nProblems:\n";
  for (const std::string &Problem : Table.Problems) {
    Out << "  " << Problem << "\n";
  }
  // Problems may hold only part of what was found; MoreProblems counts the rest, so the report
  // doesn't pass for complete.
  if (Table.MoreProblems != 0) {
    Out << "  ... and " << Table.MoreProblems << " more, not listed\n";
  }
  // The size test comes first because the header fields mean nothing when the data is too short to
  // hold them.
  if (Table.Size >= OPTION_TABLE_HEADER_SIZE &&
      (Table.Signature != OPTION_TABLE_SIGNATURE || Table.Version != OPTION_TABLE_VERSION)) {
    Out << "  (no entries read: the header says this is no table of this layout)\n";
  }
}

}  // namespace

int RunTable(const TableArgs &Args, std::ostream &Out) {
  return ShowTable(Args.File, ReadTableFile(Args.File).Data, Args.Json, Out);
}

// Path only names the data in the report; the bytes come from the caller. The report is written in
// full before an invalid table throws, so the user sees every listed problem and the command still
// fails with kExitBadInput.
int ShowTable(const std::string &Path, const Bytes &Data, bool AsJson, std::ostream &Out) {
  const DecodedTable Table = DecodeOptionTable(Data);

  if (AsJson) {
    Json Entries = Json::array();
    for (const TableEntry &Entry : Table.Entries) {
      Entries.push_back({{"position", Entry.Position},
                         {"id", Entry.Id},
                         {"type", Entry.Type},
                         {"width", 8u << Entry.WidthCode},
                         {"value", Entry.Value}});
    }
    Json Doc;
    Doc["file"] = JsonSafe(Path);
    Doc["size"] = Table.Size;
    Doc["valid"] = Table.Valid();
    Doc["signature"] = Table.Signature;
    Doc["version"] = Table.Version;
    Doc["entries"] = Entries;
    // Without an end marker the key stays, with null as its value, so a reader can tell that from
    // a marker at byte 0.
    Doc["end_marker"] = Table.EndMarker ? Json(*Table.EndMarker) : Json(nullptr);
    Doc["trailing_bytes"] = Table.Trailing;
    Doc["problems"] = Table.Problems;
    Doc["more_problems"] = Table.MoreProblems;
    Out << Doc.dump(2) << "\n";
  } else {
    PrintTable(Path, Table, Out);
  }
  if (!Table.Valid()) {
    throw ToolError(kExitBadInput, DisplayName(Path, false) + ": not a valid option table (" +
                                       std::to_string(Table.ProblemCount()) +
                                       (Table.ProblemCount() == 1 ? " problem)" : " problems)"));
  }
  return 0;
}

int RunExport(const ExportArgs &Args) {
  const StoredFile File = ReadRecordFile(Args.File, Args.Format);
  Bytes Table = DriverRun(File.Data, Board::NoController).OptionTable();
  // The hook writes 2098 bytes of the 2107 it demands; the rest is not the
  // table's.
  const DecodedTable Decoded = DecodeOptionTable(Table);
  // The marker is the only sign of where the table ends. Its absence is a failure of the hook and
  // not of the input, hence no ToolError.
  if (!Decoded.EndMarker) {
    throw std::runtime_error("the option table hook wrote no end marker");
  }
  // Keeps the two marker bytes and drops what follows: a marker at byte 2096 leaves 2098 bytes.
  Table.resize(*Decoded.EndMarker + 2);
  WriteOutput(Args.Output, Table, {File.Id});
  return 0;
}

}  // namespace tool
