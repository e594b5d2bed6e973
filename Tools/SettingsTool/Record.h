// The settings record as the tool handles it: the catalogue taken from the
// driver's option id maps, field access, and the files a record comes in.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// A failure the user can act on; Code is the exit status.
struct ToolError : std::runtime_error {
  ToolError(int ExitCode, const std::string &Message) : std::runtime_error(Message), Code(ExitCode) {}
  int Code;
};

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

constexpr size_t kRecordSize = 1663;
constexpr size_t kEfivarfsPrefix = 4;  // UINT32 attributes in front of the data
constexpr uint32_t kOptionCount = 486;
constexpr uint32_t kBoardOption = 238;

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

using Bytes = std::vector<uint8_t>;

uint64_t ReadLe(const Bytes &Data, size_t Offset, size_t Size);
void WriteLe(Bytes &Data, size_t Offset, size_t Size, uint64_t Value);
inline uint64_t OptionValue(const Bytes &Record, const OptionInfo &Option) {
  return ReadLe(Record, Option.Offset, Option.Bytes());
}

// "0x0F", "0x0FF5", "0x00000001": as many digits as the field holds.
std::string HexValue(uint64_t Value, uint32_t Bytes);
std::string Hex32(uint64_t Value);

enum class FileFormat { Auto, Raw, Efivarfs };

// A stored variable as read from a file: the data as the driver would get it
// from GetVariable, and the attributes when the file came from efivarfs.
struct StoredFile {
  std::string Path;
  Bytes Data;
  std::optional<uint32_t> Attributes;
  bool IsRecord() const { return Data.size() == kRecordSize; }
};

Bytes ReadWholeFile(const std::string &Path);
// Auto takes a file of 1663 + 4 bytes as efivarfs and any other as raw.
StoredFile ReadStoredFile(const std::string &Path, FileFormat Format);
// As ReadStoredFile, and a ToolError unless the data is a whole record.
StoredFile ReadRecordFile(const std::string &Path, FileFormat Format);
std::string WrongSizeMessage(const StoredFile &File);

// Writes through a temporary file in the same folder and a rename, so that
// OUT is either its old self or complete.
void WriteFileAtomically(const std::string &Path, const Bytes &Data);
Bytes FileImage(const Bytes &Record, std::optional<uint32_t> Attributes);

// Decimal or 0x-prefixed hexadecimal, nothing else. TooLarge tells a
// number beyond 64 bits from text that is no number.
std::optional<uint64_t> ParseNumber(const std::string &Text, bool *TooLarge = nullptr);

}  // namespace tool
