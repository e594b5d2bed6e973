// SPDX-License-Identifier: BSD-2-Clause-Patent
// One reading of the firmware's print formats, shared by the test client
// (which counts the argument slots a message takes) and the host formatter
// (which renders the text). It only scans: what a conversion prints, and how
// many slots it takes, is the caller's business.
//
// Grammar: '%' [flags -+ 0#,]* [width: '*' | digits] ['.' ('*' | digits)]
// [length l L h]* letter. "%%" is a conversion with the letter '%'.
//
// Freestanding: no library beyond <stddef.h>, no allocation, so the client
// image can include it as well as host code.
#ifndef SIMULATOR_PLATFORM_FORMAT_SCAN_H_
#define SIMULATOR_PLATFORM_FORMAT_SCAN_H_

#include <stddef.h>

namespace format_scan {

struct Conversion {
  const char *Text;  // from the '%' on
  size_t Length;     // through the letter (or the end of the format)
  bool Left;         // '-'
  bool Zero;         // '0'
  bool Plus;         // '+'
  bool Space;        // ' '
  bool Alternate;    // '#'
  bool Comma;        // ','
  bool WidthFromArgument;
  size_t Width;  // digits given, 0 when none or taken from an argument
  bool HasPrecision;
  bool PrecisionFromArgument;
  size_t Precision;
  unsigned Longs;   // 'l' and 'L' seen
  unsigned Shorts;  // 'h' seen
  // The conversion letter; '%' for "%%"; 0 when the format ended inside the
  // conversion (a '*' read before the end still counts as read).
  char Letter;
};

inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Calls Sink.Literal(Text, Length) for each run of plain text and
// Sink.Convert(const Conversion &) for each conversion, in order. Stops at
// the terminating NUL, or after a conversion the format cut short. A null
// format is an empty one.
template <typename SinkType>
void ScanFormat(const char *Format, SinkType &Sink) {
  if (Format == nullptr) {
    return;
  }
  const char *P = Format;
  while (*P != 0) {
    const char *Run = P;
    while (*P != 0 && *P != '%') {
      ++P;
    }
    if (P != Run) {
      Sink.Literal(Run, static_cast<size_t>(P - Run));
    }
    if (*P == 0) {
      return;
    }
    Conversion C = {};
    C.Text = P++;
    for (;; ++P) {
      if (*P == '-') {
        C.Left = true;
      } else if (*P == '0') {
        C.Zero = true;
      } else if (*P == '+') {
        C.Plus = true;
      } else if (*P == ' ') {
        C.Space = true;
      } else if (*P == '#') {
        C.Alternate = true;
      } else if (*P == ',') {
        C.Comma = true;
      } else {
        break;
      }
    }
    if (*P == '*') {
      C.WidthFromArgument = true;
      ++P;
    } else {
      while (IsDigit(*P)) {
        C.Width = C.Width * 10 + static_cast<size_t>(*P++ - '0');
      }
    }
    if (*P == '.') {
      ++P;
      C.HasPrecision = true;
      if (*P == '*') {
        C.PrecisionFromArgument = true;
        ++P;
      } else {
        while (IsDigit(*P)) {
          C.Precision = C.Precision * 10 + static_cast<size_t>(*P++ - '0');
        }
      }
    }
    for (;; ++P) {
      if (*P == 'l' || *P == 'L') {
        C.Longs++;
      } else if (*P == 'h') {
        C.Shorts++;
      } else {
        break;
      }
    }
    C.Letter = *P;
    if (C.Letter != 0) {
      ++P;
    }
    C.Length = static_cast<size_t>(P - C.Text);
    Sink.Convert(C);
    if (C.Letter == 0) {
      return;
    }
  }
}

}  // namespace format_scan

#endif
