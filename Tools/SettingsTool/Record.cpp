#include "Record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Driver.h"

namespace tool {

namespace {

template <typename List>
void AddRows(std::vector<OptionInfo> &Options, const List &Map, uint8_t WidthCode) {
  for (const OPTION_ID_MAP &Row : Map.Rows) {
    if (Row.OptionId == OPTION_TABLE_END) {
      break;
    }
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
    if (Option.Offset < SETTINGS_OPTIONS_OFFSET || Option.Offset + Option.Bytes() > SETTINGS_USED_LENGTH) {
      throw std::logic_error("option id maps leave out option " + std::to_string(&Option - Options.data()));
    }
  }
  return Options;
}

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

const std::vector<OptionInfo> &Catalogue() {
  static const std::vector<OptionInfo> Options = BuildCatalogue();
  return Options;
}

const OptionInfo *FindOption(uint64_t Id) { return Id < kOptionCount ? &Catalogue()[Id] : nullptr; }

uint64_t ReadLe(const Bytes &Data, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Size; I++) {
    Value |= static_cast<uint64_t>(Data.at(Offset + I)) << (8 * I);
  }
  return Value;
}

void WriteLe(Bytes &Data, size_t Offset, size_t Size, uint64_t Value) {
  for (size_t I = 0; I < Size; I++) {
    Data.at(Offset + I) = static_cast<uint8_t>(Value >> (8 * I));
  }
}

std::string HexValue(uint64_t Value, uint32_t Bytes) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", static_cast<int>(2 * Bytes), static_cast<unsigned long long>(Value));
  return Text;
}

std::string Hex32(uint64_t Value) { return HexValue(Value, 4); }

Bytes ReadWholeFile(const std::string &Path) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) {
    throw ToolError(kExitBadInput, Path + ": Is a directory");
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw ToolError(kExitBadInput, Path + ": " + ErrnoText());
  }
  Bytes Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) {
    throw ToolError(kExitBadInput, Path + ": read error");
  }
  return Data;
}

StoredFile ReadStoredFile(const std::string &Path, FileFormat Format) {
  StoredFile File{Path, ReadWholeFile(Path), std::nullopt};
  const bool Efivarfs =
      Format == FileFormat::Efivarfs || (Format == FileFormat::Auto && File.Data.size() == kRecordSize + kEfivarfsPrefix);
  if (Efivarfs) {
    if (File.Data.size() < kEfivarfsPrefix) {
      throw ToolError(kExitBadInput, Path + ": " + std::to_string(File.Data.size()) +
                                         " bytes, too short for the 4 attribute bytes of an efivarfs file");
    }
    File.Attributes = static_cast<uint32_t>(ReadLe(File.Data, 0, kEfivarfsPrefix));
    File.Data.erase(File.Data.begin(), File.Data.begin() + kEfivarfsPrefix);
  }
  return File;
}

std::string WrongSizeMessage(const StoredFile &File) {
  std::string Text = File.Path + ": " + std::to_string(File.Data.size()) + " bytes of variable data";
  if (File.Attributes) {
    Text += " after the efivarfs attributes";
  }
  return Text + ", not a settings record (1663 bytes, or 1667 with efivarfs attributes)";
}

StoredFile ReadRecordFile(const std::string &Path, FileFormat Format) {
  StoredFile File = ReadStoredFile(Path, Format);
  if (!File.IsRecord()) {
    throw ToolError(kExitBadInput, WrongSizeMessage(File));
  }
  return File;
}

Bytes FileImage(const Bytes &Record, std::optional<uint32_t> Attributes) {
  Bytes Image;
  if (Attributes) {
    Image.resize(kEfivarfsPrefix);
    WriteLe(Image, 0, kEfivarfsPrefix, *Attributes);
  }
  Image.insert(Image.end(), Record.begin(), Record.end());
  return Image;
}

void WriteFileAtomically(const std::string &Path, const Bytes &Data) {
  std::string Temp = Path + ".XXXXXX";
  const int Fd = mkstemp(Temp.data());
  if (Fd < 0) {
    throw ToolError(kExitBadInput, Path + ": cannot create a temporary file beside it: " + ErrnoText());
  }
  auto Fail = [&](const std::string &What) {
    const std::string Reason = ErrnoText();
    close(Fd);
    unlink(Temp.c_str());
    throw ToolError(kExitBadInput, Path + ": " + What + ": " + Reason);
  };
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail("write failed");
    }
    Done += static_cast<size_t>(N);
  }
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t Mask = umask(0);
  umask(Mask);
  if (fchmod(Fd, 0666 & ~Mask) != 0 || fsync(Fd) != 0) {
    Fail("write failed");
  }
  if (close(Fd) != 0) {
    const std::string Reason = ErrnoText();
    unlink(Temp.c_str());
    throw ToolError(kExitBadInput, Path + ": write failed: " + Reason);
  }
  if (rename(Temp.c_str(), Path.c_str()) != 0) {
    const std::string Reason = ErrnoText();
    unlink(Temp.c_str());
    throw ToolError(kExitBadInput, Path + ": " + Reason);
  }
}

std::optional<uint64_t> ParseNumber(const std::string &Text, bool *TooLarge) {
  if (TooLarge != nullptr) {
    *TooLarge = false;
  }
  int Base = 10;
  size_t Start = 0;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Start = 2;
  }
  if (Start == Text.size()) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (size_t I = Start; I < Text.size(); I++) {
    const char C = Text[I];
    unsigned Digit;
    if (C >= '0' && C <= '9') {
      Digit = static_cast<unsigned>(C - '0');
    } else if (Base == 16 && C >= 'a' && C <= 'f') {
      Digit = static_cast<unsigned>(C - 'a' + 10);
    } else if (Base == 16 && C >= 'A' && C <= 'F') {
      Digit = static_cast<unsigned>(C - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (Value > (~0ull - Digit) / static_cast<unsigned>(Base)) {
      if (TooLarge != nullptr) {
        *TooLarge = true;
      }
      return std::nullopt;
    }
    Value = Value * static_cast<unsigned>(Base) + Digit;
  }
  return Value;
}

}  // namespace tool
