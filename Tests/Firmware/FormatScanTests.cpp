// SPDX-License-Identifier: BSD-2-Clause-Patent
// The format scanner the client counts argument slots with (and the host
// formatter will render with): what each piece of a format is read as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Simulator/Platform/FormatScan.h"

namespace {

// Each piece written out: "T<text>" for plain text; for a conversion its
// letter (0 as '?') and, when present, -0+ #, for flags, W<n> or W* for the
// width, P<n> or P* for the precision, L<n> and H<n> for length letters.
struct Recorder {
  std::vector<std::string> Pieces;
  std::string Spans;  // every piece's text, joined: must give the format back
  void Literal(const char *Text, size_t Length) {
    Pieces.push_back("T" + std::string(Text, Length));
    Spans.append(Text, Length);
  }
  void Convert(const format_scan::Conversion &C) {
    std::string Piece(1, C.Letter != 0 ? C.Letter : '?');
    Piece += C.Left ? "-" : "";
    Piece += C.Zero ? "0" : "";
    Piece += C.Plus ? "+" : "";
    Piece += C.Space ? "_" : "";
    Piece += C.Alternate ? "#" : "";
    Piece += C.Comma ? "," : "";
    if (C.WidthFromArgument) {
      Piece += " W*";
    } else if (C.Width != 0) {
      Piece += " W" + std::to_string(C.Width);
    }
    if (C.PrecisionFromArgument) {
      Piece += " P*";
    } else if (C.HasPrecision) {
      Piece += " P" + std::to_string(C.Precision);
    }
    if (C.Longs != 0) {
      Piece += " L" + std::to_string(C.Longs);
    }
    if (C.Shorts != 0) {
      Piece += " H" + std::to_string(C.Shorts);
    }
    Pieces.push_back(Piece);
    Spans.append(C.Text, C.Length);
  }
};

struct Case {
  const char *Format;
  std::vector<std::string> Pieces;
};

TEST(FormatScan, ReadsEveryPieceOfAFormat) {
  const Case kCases[] = {
      {"", {}},
      {"plain text\n", {"Tplain text\n"}},
      // The driver's own messages.
      {"(OrgSize=0x%x, NewSize=0x%x)\n", {"T(OrgSize=0x", "x", "T, NewSize=0x", "x", "T)\n"}},
      {"oID=0x%08x, Offset = 0x%08x\n", {"ToID=0x", "x0 W8", "T, Offset = 0x", "x0 W8", "T\n"}},
      {"\nASSERT_EFI_ERROR (Status = %r)\n", {"T\nASSERT_EFI_ERROR (Status = ", "r", "T)\n"}},
      // "%%" is a conversion of its own, taking nothing.
      {"100%% %d", {"T100", "%", "T ", "d"}},
      {"%-+ #,5d", {"d-+_#, W5"}},
      {"%*.*a", {"a W* P*"}},
      {"%.3s|%.0x|%10.2lu", {"s P3", "T|", "x P0", "T|", "u W10 P2 L1"}},
      {"%llx%Lx%hx%lhx", {"x L2", "x L1", "x H1", "x L1 H1"}},
      // Width is '*' or digits, never both: the digit becomes the letter.
      {"%*5d", {"5 W*", "Td"}},
      // Cut short: the piece is reported with no letter, and scanning ends.
      {"abc%", {"Tabc", "?"}},
      {"%*", {"? W*"}},
      {"%08l", {"?0 W8 L1"}},
      {"%.*", {"? P*"}},
  };
  for (const Case &C : kCases) {
    Recorder Seen;
    format_scan::ScanFormat(C.Format, Seen);
    EXPECT_EQ(Seen.Pieces, C.Pieces) << "format \"" << C.Format << "\"";
    EXPECT_EQ(Seen.Spans, C.Format) << "format \"" << C.Format << "\": the pieces must cover it exactly";
  }
}

TEST(FormatScan, NullFormatIsEmpty) {
  Recorder Seen;
  format_scan::ScanFormat(nullptr, Seen);
  EXPECT_TRUE(Seen.Pieces.empty());
}

}  // namespace
