// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built driver image as a platform signs it: sbsign with a throw-away key
// made for this run must leave every byte of the image in place and add only
// the certificate table after the last section, found through the security
// directory, and sbverify must read the signature back and refuse a copy
// whose code was changed after signing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Tests/Common/PeImage.h"

namespace {

using pe::kImagePath;

// PE32+ optional header fields, as the file format places them.
constexpr size_t kChecksumOffset = 64;
constexpr size_t kSecurityEntryOffset = 112 + 4 * 8;
// The certificate table entry header.
constexpr uint16_t kCertificateRevision2 = 0x0200;
constexpr uint16_t kCertificateTypePkcsSignedData = 0x0002;
// DER of the PKCS #7 signedData content type, 1.2.840.113549.1.7.2.
const uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

std::string Quoted(const std::filesystem::path &Path) { return "'" + Path.string() + "'"; }

int RunQuietly(const std::string &Command) { return std::system((Command + " >/dev/null 2>&1").c_str()); }

bool WriteFile(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes) {
  FILE *File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    return false;
  }
  const bool Written = std::fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
  return std::fclose(File) == 0 && Written;
}

uint32_t Read32(const std::vector<uint8_t> &B, size_t At) {
  return B.at(At) | B.at(At + 1) << 8 | B.at(At + 2) << 16 | uint32_t{B.at(At + 3)} << 24;
}
uint16_t Read16(const std::vector<uint8_t> &B, size_t At) {
  return static_cast<uint16_t>(B.at(At) | B.at(At + 1) << 8);
}

class SignedImage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Ready = false;
    std::optional<std::vector<uint8_t>> File = pe::ReadImageUnderTest(kImagePath, Problem);
    if (!File) {
      return;
    }
    Unsigned = std::move(*File);
    std::string Template = (std::filesystem::temp_directory_path() / "settings-sign-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) {
      Problem = "no temporary folder";
      return;
    }
    Folder = Template;
    Key = Folder / "test.key";
    Cert = Folder / "test.crt";
    const std::filesystem::path Signed = Folder / "signed.efi";
    if (RunQuietly(
            "openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj '/CN=settings image test' -keyout " +
            Quoted(Key) + " -out " + Quoted(Cert)) != 0) {
      Problem = "openssl could not make a key pair (package openssl)";
      return;
    }
    if (RunQuietly("sbsign --key " + Quoted(Key) + " --cert " + Quoted(Cert) + " --output " + Quoted(Signed) + " " +
                   Quoted(kImagePath)) != 0) {
      Problem = "sbsign failed (package sbsigntool)";
      return;
    }
    // The key is needed no longer than the signing.
    std::filesystem::remove(Key);
    File = pe::ReadFile(Signed.string());
    std::string Error;
    if (!File || !pe::Parse(*File, Img, Error) || !pe::Parse(Unsigned, UnsignedImg, Error)) {
      Problem = "signed image unreadable: " + Error;
      return;
    }
    Bytes = std::move(*File);
    SignedPath = Signed;
    Ready = true;
  }

  static void TearDownTestSuite() {
    if (!Folder.empty()) {
      std::error_code Ignored;
      std::filesystem::remove_all(Folder, Ignored);
    }
  }

  void SetUp() override { ASSERT_TRUE(Ready) << Problem; }

  // Header offsets from the file format, not from the reader.
  static size_t OptionalHeader() { return Read32(Unsigned, 0x3C) + 4 + 20; }

  static inline bool Ready = false;
  static inline std::string Problem;
  static inline std::filesystem::path Folder, Key, Cert, SignedPath;
  static inline std::vector<uint8_t> Unsigned, Bytes;
  static inline pe::Image Img, UnsignedImg;
};

TEST_F(SignedImage, KeepsEveryByteAndAddsOnlyTheCertificateTableAfterTheLastSection) {
  // Unsigned, nothing points at a certificate table and the file ends with
  // the last section, so a signer has nothing to strip or move.
  EXPECT_EQ(UnsignedImg.Dir(pe::kSecurity).Rva, 0u);
  EXPECT_EQ(UnsignedImg.Dir(pe::kSecurity).Size, 0u);
  const pe::Section &Last = UnsignedImg.Sections.back();
  EXPECT_EQ(Unsigned.size(), uint64_t{Last.RawPointer} + Last.RawSize);

  // The security directory holds a file offset: the table starts on the
  // next 8-byte boundary after the image and runs to the end of the file.
  const pe::DataDirectory Security = Img.Dir(pe::kSecurity);
  const uint64_t TableAt = (Unsigned.size() + 7) / 8 * 8;
  EXPECT_EQ(Security.Rva, TableAt);
  EXPECT_EQ(uint64_t{Security.Rva} + Security.Size, Bytes.size()) << "bytes after the certificate table";
  ASSERT_GE(Bytes.size(), TableAt);

  // Everything else is the unsigned image: only the checksum and the
  // security directory entry may differ; padding before the table is zero.
  const size_t Checksum = OptionalHeader() + kChecksumOffset;
  const size_t Entry = OptionalHeader() + kSecurityEntryOffset;
  for (size_t At = 0; At < Unsigned.size(); At++) {
    if ((At >= Checksum && At < Checksum + 4) || (At >= Entry && At < Entry + 8)) {
      continue;
    }
    ASSERT_EQ(Bytes[At], Unsigned[At]) << "byte " << At << " changed by signing";
  }
  for (uint64_t At = Unsigned.size(); At < TableAt; At++) {
    EXPECT_EQ(Bytes[At], 0) << "padding byte " << At;
  }
  EXPECT_EQ(Img.Sections.size(), UnsignedImg.Sections.size());
  EXPECT_EQ(Img.SizeOfImage, UnsignedImg.SizeOfImage) << "the table must not be loaded into memory";
}

TEST_F(SignedImage, CertificateTableHoldsOnePkcs7SignedDataEntry) {
  const pe::DataDirectory Security = Img.Dir(pe::kSecurity);
  ASSERT_GE(Security.Size, 8u);
  const size_t At = Security.Rva;
  const uint32_t Length = Read32(Bytes, At);
  EXPECT_EQ(Read16(Bytes, At + 4), kCertificateRevision2);
  EXPECT_EQ(Read16(Bytes, At + 6), kCertificateTypePkcsSignedData);
  // One entry, its length padded to 8 bytes, fills the table.
  EXPECT_LE(Length, Security.Size);
  EXPECT_EQ((uint64_t{Length} + 7) / 8 * 8, Security.Size);

  // A DER SEQUENCE with a two-byte length that covers the entry's data,
  // whose content type is signedData.
  ASSERT_GE(Length, 8u + 4 + sizeof(kSignedDataOid));
  EXPECT_EQ(Bytes.at(At + 8), 0x30);
  EXPECT_EQ(Bytes.at(At + 9), 0x82);
  const uint32_t Der = 4u + (Bytes.at(At + 10) << 8 | Bytes.at(At + 11));
  EXPECT_LE(Der, Length - 8);
  EXPECT_TRUE(std::equal(std::begin(kSignedDataOid), std::end(kSignedDataOid), Bytes.begin() + At + 12));
}

TEST_F(SignedImage, VerifierReadsTheSignatureAndRefusesAChangedCopy) {
  EXPECT_EQ(RunQuietly("sbverify --cert " + Quoted(Cert) + " " + Quoted(SignedPath)), 0);

  // One byte of code at the entry point, one byte of the section table, one
  // byte of the table itself: each must break the signature.
  const pe::Section *Code = Img.SectionOfRva(Img.AddressOfEntryPoint);
  ASSERT_NE(Code, nullptr);
  const size_t EntryByte = Code->RawPointer + (Img.AddressOfEntryPoint - Code->VirtualAddress);
  const size_t SectionTable = OptionalHeader() + Img.SizeOfOptionalHeader;
  struct Case {
    const char *What;
    size_t At;
  } Cases[] = {
      {"entry point byte", EntryByte},
      {"section table byte", SectionTable + 8},
      // The last bytes of the entry are the signer's signature value.
      {"signature byte", Img.Dir(pe::kSecurity).Rva + Read32(Bytes, Img.Dir(pe::kSecurity).Rva) - 20},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Changed = Bytes;
    Changed.at(C.At) ^= 0x01;
    const std::filesystem::path Copy = Folder / "changed.efi";
    ASSERT_TRUE(WriteFile(Copy, Changed));
    EXPECT_NE(RunQuietly("sbverify --cert " + Quoted(Cert) + " " + Quoted(Copy)), 0);
  }
  // And the unsigned image carries no signature at all.
  EXPECT_NE(RunQuietly("sbverify --cert " + Quoted(Cert) + " " + Quoted(kImagePath)), 0);
}

}  // namespace
