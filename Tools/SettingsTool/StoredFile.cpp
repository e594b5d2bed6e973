// SPDX-License-Identifier: BSD-2-Clause-Patent
// A stored variable read from a file: raw, or as efivarfs presents it with
// its attributes in front, and the refusal of one that holds no record.
// Part of the file library (FileIo.h), which settings-sim shares.
#include "FileIo.h"

#include "Printable.h"

#include <cstdio>
#include <string>

namespace tool {

namespace {

const std::string kRecordSizes = std::to_string(kRecordSize) + " bytes, or " +
                                 std::to_string(kRecordSize + kEfivarfsPrefix) + " with efivarfs attributes";

}  // namespace

void CheckVariableAttributes(const std::string &Name, uint32_t Attributes, const std::string &Hint) {
  if ((Attributes & ~kDefinedAttributes) == 0) {
    return;
  }
  char Text[96];
  std::snprintf(Text, sizeof(Text), "attributes 0x%08X have bits that no UEFI variable has (0x%08X)", Attributes,
                Attributes & ~kDefinedAttributes);
  throw ToolError(kExitBadInput, Name + ": " + Text + "; this is not a variable's file" + Hint);
}

StoredFile ReadStoredFile(const std::string &Path, FileFormat Format) {
  InputFile Input = ReadBounded(Path, kRecordSize + kEfivarfsPrefix, "not a settings record (" + kRecordSizes + ")");
  return DecodeStoredFile(Path, std::move(Input.Data), Format, Input.Id);
}

StoredFile DecodeStoredFile(const std::string &Path, Bytes Data, FileFormat Format, FileId Id) {
  StoredFile File{Path, std::move(Data), std::nullopt, Id};
  const bool Efivarfs = Format == FileFormat::Efivarfs ||
                        (Format == FileFormat::Auto && File.Data.size() == kRecordSize + kEfivarfsPrefix);
  if (Efivarfs) {
    if (File.Data.size() < kEfivarfsPrefix) {
      throw ToolError(kExitBadInput, File.Name() + ": " + ByteCount(File.Data.size()) +
                                         ", too short for the 4 attribute bytes of an efivarfs file");
    }
    File.Attributes =
        static_cast<uint32_t>(File.Data[0] | File.Data[1] << 8 | File.Data[2] << 16 | uint32_t{File.Data[3]} << 24);
    // The other format would have found a record: say so.
    CheckVariableAttributes(File.Name(), *File.Attributes,
                            File.Data.size() == kRecordSize ? "; as a raw file it is one: try --format raw" : "");
    File.Data.erase(File.Data.begin(), File.Data.begin() + kEfivarfsPrefix);
  }
  return File;
}

std::string WrongSizeMessage(const StoredFile &File) {
  std::string Text = File.Name() + ": " + ByteCount(File.Data.size()) + " of variable data";
  if (File.Attributes) {
    Text += " after the efivarfs attributes";
  }
  Text += ", not a settings record (" + kRecordSizes + ")";
  // The other format would have found a record: say so.
  if (!File.Attributes && File.Data.size() == kRecordSize + kEfivarfsPrefix) {
    Text += "; as an efivarfs file it holds one: try --format efivarfs";
  } else if (File.Attributes && File.Data.size() + kEfivarfsPrefix == kRecordSize) {
    Text += "; as a raw file it is one: try --format raw";
  }
  return Text;
}

StoredFile ReadRecordFile(const std::string &Path, FileFormat Format) {
  StoredFile File = ReadStoredFile(Path, Format);
  if (!File.IsRecord()) {
    throw ToolError(kExitBadInput, WrongSizeMessage(File));
  }
  return File;
}

}  // namespace tool
