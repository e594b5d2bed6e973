// SPDX-License-Identifier: BSD-2-Clause-Patent
// A small reader for PE32+ images, for the host-side checks of the built
// driver (format tests, size reports). Every field is read through a bounds
// check, so a truncated or corrupt file gives an error, never a wild read.
#ifndef TESTS_COMMON_PE_IMAGE_H_
#define TESTS_COMMON_PE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace pe {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;

constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionDiscardable = 0x02000000;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

// Data directory slots.
enum Directory : size_t {
  kExport = 0,
  kImport = 1,
  kResource = 2,
  kException = 3,
  kSecurity = 4,
  kBaseReloc = 5,
  kDebug = 6,
  kTls = 9,
  kLoadConfig = 10,
  kBoundImport = 11,
  kIat = 12,
  kDelayImport = 13,
};

// Base relocation types.
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocDir64 = 10;

struct DataDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

struct Section {
  std::string Name;
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t RawSize = 0;
  uint32_t RawPointer = 0;
  uint32_t Characteristics = 0;

  bool Has(uint32_t Flags) const { return (Characteristics & Flags) == Flags; }
  // Bytes the section takes in memory: its larger extent.
  uint32_t MemorySize() const { return VirtualSize > RawSize ? VirtualSize : RawSize; }
  bool ContainsRva(uint32_t Rva) const {
    return Rva >= VirtualAddress && uint64_t{Rva} < uint64_t{VirtualAddress} + MemorySize();
  }
};

struct Relocation {
  uint32_t Rva = 0;
  uint16_t Type = 0;
};

struct Image {
  uint64_t FileSize = 0;
  uint32_t PeOffset = 0;
  // COFF header.
  uint16_t Machine = 0;
  uint32_t TimeDateStamp = 0;
  uint32_t PointerToSymbolTable = 0;
  uint32_t NumberOfSymbols = 0;
  uint16_t SizeOfOptionalHeader = 0;
  uint16_t Characteristics = 0;
  // Optional header.
  uint16_t Magic = 0;
  uint32_t SizeOfCode = 0;
  uint32_t AddressOfEntryPoint = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  std::vector<DataDirectory> Directories;
  std::vector<Section> Sections;

  DataDirectory Dir(size_t Slot) const { return Slot < Directories.size() ? Directories[Slot] : DataDirectory{}; }

  const Section *Find(const std::string &Name) const {
    for (const Section &S : Sections) {
      if (S.Name == Name) {
        return &S;
      }
    }
    return nullptr;
  }

  const Section *SectionOfRva(uint32_t Rva) const {
    for (const Section &S : Sections) {
      if (S.ContainsRva(Rva)) {
        return &S;
      }
    }
    return nullptr;
  }
};

namespace detail {

// Little-endian reads that fail instead of running past the end.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &Bytes) : Bytes_(Bytes) {}

  bool Fits(uint64_t Offset, uint64_t Length) const {
    return Offset <= Bytes_.size() && Length <= Bytes_.size() - Offset;
  }

  bool Read(uint64_t Offset, uint64_t Length, uint64_t &Value) const {
    if (!Fits(Offset, Length)) {
      return false;
    }
    Value = 0;
    for (uint64_t I = 0; I < Length; ++I) {
      Value |= uint64_t{Bytes_[Offset + I]} << (8 * I);
    }
    return true;
  }

  template <typename T>
  bool Get(uint64_t Offset, T &Out) const {
    uint64_t Value = 0;
    if (!Read(Offset, sizeof(T), Value)) {
      return false;
    }
    Out = static_cast<T>(Value);
    return true;
  }

 private:
  const std::vector<uint8_t> &Bytes_;
};

}  // namespace detail

// Parses the DOS header, the PE signature, the COFF and optional headers, the
// data directories and the section table. Returns false with Error set on
// anything malformed or not PE32+.
inline bool Parse(const std::vector<uint8_t> &Bytes, Image &Out, std::string &Error) {
  detail::Reader R(Bytes);
  Out = Image{};
  Out.FileSize = Bytes.size();
  auto Fail = [&Error](const std::string &Why) {
    Error = Why;
    return false;
  };

  uint16_t DosMagic = 0;
  if (!R.Get(0, DosMagic) || DosMagic != 0x5A4D) {
    return Fail("no DOS header");
  }
  if (!R.Get(0x3C, Out.PeOffset)) {
    return Fail("DOS header truncated");
  }
  uint32_t Signature = 0;
  if (!R.Get(Out.PeOffset, Signature) || Signature != 0x00004550) {
    return Fail("no PE signature");
  }

  const uint64_t Coff = uint64_t{Out.PeOffset} + 4;
  uint16_t SectionCount = 0;
  if (!R.Fits(Coff, 20) || !R.Get(Coff + 0, Out.Machine) || !R.Get(Coff + 2, SectionCount) ||
      !R.Get(Coff + 4, Out.TimeDateStamp) || !R.Get(Coff + 8, Out.PointerToSymbolTable) ||
      !R.Get(Coff + 12, Out.NumberOfSymbols) || !R.Get(Coff + 16, Out.SizeOfOptionalHeader) ||
      !R.Get(Coff + 18, Out.Characteristics)) {
    return Fail("COFF header truncated");
  }

  // PE32+ optional header: 112 fixed bytes, then the data directories.
  const uint64_t Opt = Coff + 20;
  if (Out.SizeOfOptionalHeader < 112 || !R.Fits(Opt, Out.SizeOfOptionalHeader)) {
    return Fail("optional header truncated");
  }
  if (!R.Get(Opt, Out.Magic) || Out.Magic != kMagicPe32Plus) {
    return Fail("not PE32+");
  }
  uint32_t DirectoryCount = 0;
  R.Get(Opt + 4, Out.SizeOfCode);
  R.Get(Opt + 16, Out.AddressOfEntryPoint);
  R.Get(Opt + 24, Out.ImageBase);
  R.Get(Opt + 32, Out.SectionAlignment);
  R.Get(Opt + 36, Out.FileAlignment);
  R.Get(Opt + 56, Out.SizeOfImage);
  R.Get(Opt + 60, Out.SizeOfHeaders);
  R.Get(Opt + 68, Out.Subsystem);
  R.Get(Opt + 70, Out.DllCharacteristics);
  R.Get(Opt + 108, DirectoryCount);
  if (DirectoryCount > 16 || 112 + uint64_t{DirectoryCount} * 8 > Out.SizeOfOptionalHeader) {
    return Fail("data directories do not fit the optional header");
  }
  for (uint32_t I = 0; I < DirectoryCount; ++I) {
    DataDirectory D;
    R.Get(Opt + 112 + size_t{8} * I, D.Rva);
    R.Get(Opt + 112 + size_t{8} * I + 4, D.Size);
    Out.Directories.push_back(D);
  }

  const uint64_t Table = Opt + Out.SizeOfOptionalHeader;
  if (!R.Fits(Table, uint64_t{SectionCount} * 40)) {
    return Fail("section table truncated");
  }
  for (uint16_t I = 0; I < SectionCount; ++I) {
    const uint64_t At = Table + uint64_t{I} * 40;
    Section S;
    for (uint64_t C = 0; C < 8 && Bytes[At + C] != 0; ++C) {
      S.Name.push_back(static_cast<char>(Bytes[At + C]));
    }
    R.Get(At + 8, S.VirtualSize);
    R.Get(At + 12, S.VirtualAddress);
    R.Get(At + 16, S.RawSize);
    R.Get(At + 20, S.RawPointer);
    R.Get(At + 36, S.Characteristics);
    if (S.RawSize != 0 && !R.Fits(S.RawPointer, S.RawSize)) {
      return Fail("raw data of section " + S.Name + " lies outside the file");
    }
    Out.Sections.push_back(S);
  }
  return true;
}

// Walks the base relocation directory block by block. Fails when the
// directory is not backed by file data, or a block is shorter than its header
// or runs past the directory.
inline bool ReadBaseRelocations(const std::vector<uint8_t> &Bytes, const Image &Img, std::vector<Relocation> &Out,
                                std::string &Error) {
  Out.clear();
  const DataDirectory Dir = Img.Dir(kBaseReloc);
  const Section *Home = Img.SectionOfRva(Dir.Rva);
  if (Dir.Size == 0) {
    return true;
  }
  if (Home == nullptr || uint64_t{Dir.Rva} + Dir.Size > uint64_t{Home->VirtualAddress} + Home->RawSize) {
    Error = "base relocation directory is not backed by file data";
    return false;
  }
  detail::Reader R(Bytes);
  const uint64_t Start = uint64_t{Home->RawPointer} + (Dir.Rva - Home->VirtualAddress);
  uint64_t Offset = 0;
  while (Offset < Dir.Size) {
    uint32_t PageRva = 0;
    uint32_t BlockSize = 0;
    if (Dir.Size - Offset < 8 || !R.Get(Start + Offset, PageRva) || !R.Get(Start + Offset + 4, BlockSize)) {
      Error = "base relocation block header truncated";
      return false;
    }
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Dir.Size - Offset) {
      Error = "base relocation block of size " + std::to_string(BlockSize) + " does not fit";
      return false;
    }
    for (uint64_t Entry = 8; Entry < BlockSize; Entry += 2) {
      uint16_t Word = 0;
      R.Get(Start + Offset + Entry, Word);
      Out.push_back(Relocation{PageRva + (Word & 0x0FFFu), static_cast<uint16_t>(Word >> 12)});
    }
    Offset += BlockSize;
  }
  return true;
}

inline std::optional<std::vector<uint8_t>> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The image file a test binary was built to check: its
// SETTINGS_EFI_IMAGE_PATH, or NULL when it has none.
#ifdef SETTINGS_EFI_IMAGE_PATH
constexpr const char *kImagePath = SETTINGS_EFI_IMAGE_PATH;
#else
constexpr const char *kImagePath = nullptr;
#endif

// The image a test binary was built to check (kImagePath, or NULL when it
// has none), or nothing and the reason in Problem.
inline std::optional<std::vector<uint8_t>> ReadImageUnderTest(const char *Path, std::string &Problem) {
  if (Path == nullptr) {
    Problem = "the unit tests were built without SETTINGS_EFI_IMAGE_PATH";
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> File = ReadFile(Path);
  if (!File) {
    Problem = std::string("no image at ") + Path + " (the image build runs before the tests)";
  }
  return File;
}

}  // namespace pe

#endif
