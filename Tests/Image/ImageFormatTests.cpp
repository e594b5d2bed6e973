// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built driver image, read back as a firmware loader would read it: a
// PE32+ for AMD64 that names the boot-service-driver subsystem, with its
// sections on pages of their own (so firmware can map code and data with
// different protections) and 64 bytes of file alignment, asks the loader
// for nothing but base relocation, and carries only relocation types a
// loader handles for 64-bit code. The reader itself is
// checked against corrupt copies of the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "Tests/Common/PeImage.h"

namespace {

using pe::kImagePath;

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kFileAlignment = 64;
constexpr uint16_t kDllNxCompat = 0x0100;

class ImageFormat : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Loaded = false;
    std::optional<std::vector<uint8_t>> File = pe::ReadImageUnderTest(kImagePath, Problem);
    if (!File) {
      return;
    }
    Bytes = std::move(*File);
    std::string Error;
    if (!pe::Parse(Bytes, Img, Error)) {
      Problem = std::string(kImagePath) + ": " + Error;
      return;
    }
    Loaded = true;
  }

  void SetUp() override { ASSERT_TRUE(Loaded) << Problem; }

  static inline bool Loaded = false;
  static inline std::string Problem;
  static inline std::vector<uint8_t> Bytes;
  static inline pe::Image Img;
};

TEST_F(ImageFormat, HeadersDescribeAnAmd64BootServiceDriver) {
  EXPECT_EQ(Img.Machine, pe::kMachineAmd64);
  EXPECT_EQ(Img.Magic, pe::kMagicPe32Plus);
  EXPECT_EQ(Img.Subsystem, pe::kSubsystemEfiBootServiceDriver);
  EXPECT_TRUE(Img.Characteristics & pe::kFileExecutableImage);
  EXPECT_FALSE(Img.Characteristics & pe::kFileRelocsStripped) << "the loader must be able to move the image";
  EXPECT_EQ(Img.PointerToSymbolTable, 0u);
  EXPECT_EQ(Img.NumberOfSymbols, 0u);
}

TEST_F(ImageFormat, SectionsSitOnTheirOwnPagesAndThe64ByteFileHasNoGaps) {
  EXPECT_EQ(Img.SectionAlignment, kPageSize);
  EXPECT_EQ(Img.FileAlignment, kFileAlignment);
  EXPECT_EQ(Img.SizeOfHeaders % kFileAlignment, 0u);
  ASSERT_FALSE(Img.Sections.empty());

  uint64_t NextVirtual = Img.SizeOfHeaders;
  uint64_t FileEnd = Img.SizeOfHeaders;
  std::printf("%s: %llu bytes in the file, %u in memory\n", kImagePath, static_cast<unsigned long long>(Img.FileSize),
              Img.SizeOfImage);
  for (const pe::Section &S : Img.Sections) {
    SCOPED_TRACE(S.Name);
    std::printf("  %-8s %6u bytes in memory, %6u in the file\n", S.Name.c_str(), S.VirtualSize, S.RawSize);
    testing::Test::RecordProperty("section" + S.Name, std::to_string(S.VirtualSize));
    EXPECT_EQ(S.VirtualAddress % kPageSize, 0u) << "a section shares a page with the one before it";
    EXPECT_EQ(S.RawPointer % kFileAlignment, 0u);
    EXPECT_EQ(S.RawSize % kFileAlignment, 0u);
    EXPECT_GE(S.VirtualAddress, NextVirtual) << "sections overlap in memory";
    NextVirtual = uint64_t{S.VirtualAddress} + S.MemorySize();
    if (S.RawSize != 0) {
      EXPECT_GE(S.RawPointer, FileEnd) << "sections overlap in the file";
      FileEnd = uint64_t{S.RawPointer} + S.RawSize;
    }
  }
  const pe::Section &Last = Img.Sections.back();
  EXPECT_EQ(Img.SizeOfImage,
            (uint64_t{Last.VirtualAddress} + Last.VirtualSize + kPageSize - 1) / kPageSize * kPageSize);
  EXPECT_EQ(Img.FileSize, FileEnd) << "the file carries bytes no section describes";

  const pe::Section *Entry = Img.SectionOfRva(Img.AddressOfEntryPoint);
  ASSERT_NE(Entry, nullptr) << "the entry point lies outside every section";
  EXPECT_TRUE(Entry->Has(pe::kSectionExecute | pe::kSectionCode)) << "entry point in " << Entry->Name;
}

TEST_F(ImageFormat, PromisesNoExecuteOnlyWhereItCanKeepIt) {
  // NX_COMPAT tells the firmware it may map data without execute rights;
  // that holds only with no section both writable and executable, each on
  // pages of its own (checked above).
  EXPECT_TRUE(Img.DllCharacteristics & kDllNxCompat);
  for (const pe::Section &S : Img.Sections) {
    SCOPED_TRACE(S.Name);
    EXPECT_FALSE(S.Has(pe::kSectionWrite) && S.Has(pe::kSectionExecute));
  }
}

TEST_F(ImageFormat, AsksTheLoaderForNothingButRelocation) {
  // No firmware loader resolves imports, runs thread-local or load-time
  // configuration, or binds anything.
  for (size_t Slot :
       {pe::kExport, pe::kImport, pe::kTls, pe::kLoadConfig, pe::kBoundImport, pe::kIat, pe::kDelayImport}) {
    SCOPED_TRACE(Slot);
    EXPECT_EQ(Img.Dir(Slot).Rva, 0u);
    EXPECT_EQ(Img.Dir(Slot).Size, 0u);
  }
}

TEST_F(ImageFormat, BaseRelocationsAreDir64FixupsInsideTheImage) {
  const pe::Section *Reloc = Img.Find(".reloc");
  ASSERT_NE(Reloc, nullptr);
  EXPECT_TRUE(Reloc->Has(pe::kSectionDiscardable));
  const pe::DataDirectory Dir = Img.Dir(pe::kBaseReloc);
  ASSERT_NE(Dir.Size, 0u);
  EXPECT_EQ(Img.SectionOfRva(Dir.Rva), Reloc);

  std::vector<pe::Relocation> Fixups;
  std::string Error;
  ASSERT_TRUE(pe::ReadBaseRelocations(Bytes, Img, Fixups, Error)) << Error;
  size_t Dir64 = 0;
  for (const pe::Relocation &R : Fixups) {
    if (R.Type == pe::kRelocAbsolute) {
      continue;  // block padding
    }
    ASSERT_EQ(R.Type, pe::kRelocDir64) << "at " << R.Rva;
    ++Dir64;
    const pe::Section *Target = Img.SectionOfRva(R.Rva);
    ASSERT_NE(Target, nullptr) << "fixup at " << R.Rva << " outside every section";
    EXPECT_NE(Target, Reloc);
    EXPECT_TRUE(Target->ContainsRva(R.Rva + 7)) << "fixup at " << R.Rva << " runs past " << Target->Name;
  }
  // The image holds pointer tables, so something must be fixed up.
  EXPECT_GT(Dir64, 0u);
}

// The reader must refuse a damaged file instead of reading past its end.
TEST_F(ImageFormat, ReaderRejectsDamagedCopies) {
  auto Put16 = [](std::vector<uint8_t> &B, size_t At, uint16_t V) {
    B.at(At) = static_cast<uint8_t>(V);
    B.at(At + 1) = static_cast<uint8_t>(V >> 8);
  };
  auto Put32 = [&Put16](std::vector<uint8_t> &B, size_t At, uint32_t V) {
    Put16(B, At, static_cast<uint16_t>(V));
    Put16(B, At + 2, static_cast<uint16_t>(V >> 16));
  };
  // Field positions from the file format itself, not from the reader.
  const size_t Pe = Bytes.at(0x3C) | Bytes.at(0x3D) << 8 | Bytes.at(0x3E) << 16 | size_t{Bytes.at(0x3F)} << 24;
  const size_t Coff = Pe + 4;
  const size_t Opt = Coff + 20;
  const size_t FirstSection = Opt + (Bytes.at(Coff + 16) | Bytes.at(Coff + 17) << 8);

  struct Case {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Damage;
  };
  const Case Headers[] = {
      {"empty file", [](auto &B) { B.clear(); }},
      {"cut inside the DOS header", [](auto &B) { B.resize(0x3E); }},
      {"no MZ", [&](auto &B) { Put16(B, 0, 0x4D5A); }},
      {"PE offset past the end", [&](auto &B) { Put32(B, 0x3C, static_cast<uint32_t>(B.size() - 2)); }},
      {"PE offset near 4 GiB", [&](auto &B) { Put32(B, 0x3C, 0xFFFFFFF0u); }},
      {"no PE signature", [&](auto &B) { B.at(Pe) = 'Q'; }},
      {"optional header longer than the file", [&](auto &B) { Put16(B, Coff + 16, 0xFFFF); }},
      {"optional header too short", [&](auto &B) { Put16(B, Coff + 16, 64); }},
      {"PE32, not PE32+", [&](auto &B) { Put16(B, Opt, 0x10B); }},
      {"17 data directories", [&](auto &B) { Put32(B, Opt + 108, 17); }},
      {"section table past the end", [&](auto &B) { Put16(B, Coff + 2, 0xFFFF); }},
      {"section data past the end", [&](auto &B) { Put32(B, FirstSection + 20, 0xFFFFFF00u); }},
      {"file cut in half", [](auto &B) { B.resize(B.size() / 2); }},
  };
  for (const Case &C : Headers) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Copy = Bytes;
    C.Damage(Copy);
    pe::Image Parsed;
    std::string Error;
    EXPECT_FALSE(pe::Parse(Copy, Parsed, Error));
    EXPECT_FALSE(Error.empty());
  }

  const pe::DataDirectory Dir = Img.Dir(pe::kBaseReloc);
  const pe::Section *Reloc = Img.SectionOfRva(Dir.Rva);
  ASSERT_NE(Reloc, nullptr);
  const size_t Block = Reloc->RawPointer + (Dir.Rva - Reloc->VirtualAddress);
  const size_t DirSizeField = Opt + 112 + pe::kBaseReloc * 8 + 4;
  const Case Relocations[] = {
      {"block shorter than its header", [&](auto &B) { Put32(B, Block + 4, 4); }},
      {"block longer than the directory", [&](auto &B) { Put32(B, Block + 4, Dir.Size + 8); }},
      {"directory longer than its section's data", [&](auto &B) { Put32(B, DirSizeField, Reloc->RawSize + 64); }},
  };
  for (const Case &C : Relocations) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Copy = Bytes;
    C.Damage(Copy);
    pe::Image Parsed;
    std::vector<pe::Relocation> Fixups;
    std::string Error;
    ASSERT_TRUE(pe::Parse(Copy, Parsed, Error)) << Error;
    EXPECT_FALSE(pe::ReadBaseRelocations(Copy, Parsed, Fixups, Error));
  }
}

}  // namespace
