// SPDX-License-Identifier: BSD-2-Clause-Patent
// diff: the options in which two records differ. Exit status as diff(1):
// 0 the same, 1 different, 2 trouble.
#include "Commands.h"
#include "Driver.h"
#include "Printable.h"

namespace tool {

// Reads two whole records, from files or the live variable, and compares them option by option
// through the catalogue, so the result names options rather than raw offsets. Byte 32 is compared
// on its own and counts like an option, while differences in the header or the tail are only
// reported. One Same flag, worked out before anything is printed, decides the exit status of both
// the JSON and the text form, so the two cannot disagree.
int RunDiff(const DiffArgs &Args, std::ostream &Out) {
  if (Args.EfivarfsDir && Args.A.empty()) {
    throw ToolError(kExitUsage, "diff: --efivarfs is A; give B, the file to compare the live variable with");
  }
  // Standard input can be read through only once, so the second read would find nothing left.
  if (!Args.EfivarfsDir && Args.A == kStdStream && Args.B == kStdStream) {
    throw ToolError(kExitUsage, "diff: A and B cannot both be standard input");
  }
  StoredFile A, B;
  try {
    if (Args.EfivarfsDir) {
      A = ReadLiveRecord(*Args.EfivarfsDir);
      // With the live variable as A, the one file named by the user arrives in Args.A but plays
      // the part of B.
      B = ReadRecordFile(Args.A, Args.Format);
    } else {
      A = ReadRecordFile(Args.A, Args.Format);
      B = ReadRecordFile(Args.B, Args.Format);
    }
  } catch (const ToolError &Error) {
    // The status a ToolError was thrown with is replaced by 2, so that a script cannot take a
    // failed read for a difference, which is 1.
    throw ToolError(2, Error.what());
  }
  std::vector<const OptionInfo *> Differing;
  for (const OptionInfo &Option : Catalogue()) {
    if (OptionValue(A.Data, Option) != OptionValue(B.Data, Option)) {
      // The pointers are used after the loop, so the entries Catalogue hands out must outlive it.
      Differing.push_back(&Option);
    }
  }
  // Byte 32 belongs to no option but the driver keeps it like one; the
  // header and the tail it does not keep, so they only get a note.
  const size_t Unnumbered = SETTINGS_HEADER_SIZE;
  const bool UnnumberedDiffers = A.Data[Unnumbered] != B.Data[Unnumbered];
  const bool HeaderDiffers = BytesDiffer(A.Data, B.Data, 0, SETTINGS_HEADER_SIZE);
  const bool TailDiffers = BytesDiffer(A.Data, B.Data, SETTINGS_USED_LENGTH, kRecordSize);
  // Header and tail are left out: two records that differ only in the tail give Same true, and the
  // text form prints just the note and returns 0.
  const bool Same = Differing.empty() && !UnnumberedDiffers;

  if (Args.Json) {
    Json Options = Json::array();
    for (const OptionInfo *Option : Differing) {
      Options.push_back({{"id", Option->Id},
                         {"offset", Option->Offset},
                         {"width", Option->Bits()},
                         {"a", OptionValue(A.Data, *Option)},
                         {"b", OptionValue(B.Data, *Option)}});
    }
    Json Doc;
    Doc["a"] = JsonSafe(A.Path);
    Doc["b"] = JsonSafe(B.Path);
    Doc["same"] = Same;
    Doc["options"] = Options;
    // The key is present either way, with null when the two bytes agree.
    Doc["byte_32"] = UnnumberedDiffers ? Json{{"a", A.Data[Unnumbered]}, {"b", B.Data[Unnumbered]}} : Json(nullptr);
    Doc["header_differs"] = HeaderDiffers;
    Doc["tail_differs"] = TailDiffers;
    Out << Doc.dump(2) << "\n";
    return Same ? 0 : 1;
  }

  if (!Same) {
    const size_t Column = 12;
    Out << "A: " << A.Name() << "\nB: " << B.Name() << "\n"
        << PadLeft("Id", 6) << PadLeft("Offset", 8) << PadLeft("Width", 7) << "  " << PadRight("A", Column) << "B\n";
    if (UnnumberedDiffers) {
      Out << PadLeft("-", 6) << PadLeft("32", 8) << PadLeft("8", 7) << "  "
          << PadRight(HexValue(A.Data[Unnumbered], 1), Column) << HexValue(B.Data[Unnumbered], 1) << "  (byte 32)\n";
    }
    for (const OptionInfo *Option : Differing) {
      Out << PadLeft(std::to_string(Option->Id), 6) << PadLeft(std::to_string(Option->Offset), 8)
          << PadLeft(std::to_string(Option->Bits()), 7) << "  "
          << PadRight(HexValue(OptionValue(A.Data, *Option), Option->Bytes()), Column)
          << HexValue(OptionValue(B.Data, *Option), Option->Bytes()) << "\n";
    }
    // Inside !Same an empty list can only mean that byte 32 made the difference.
    if (Differing.empty()) {
      Out << "No option differs; byte 32 does.\n";
    } else {
      Out << Differing.size() << (Differing.size() == 1 ? " option differs" : " options differ")
          << (UnnumberedDiffers ? ", and so does byte 32" : "") << ".\n";
    }
  }
  if (HeaderDiffers || TailDiffers) {
    Out << "Note: " << HeaderTailText(HeaderDiffers, TailDiffers)
        << "; the driver keeps neither, so they do not count.\n";
  }
  return Same ? 0 : 1;
}

}  // namespace tool
