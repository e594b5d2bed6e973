// SPDX-License-Identifier: BSD-2-Clause-Patent
// The runner itself: it runs the file's bytes at its own address, and stops
// with a usable report on what it cannot serve.
#include <gtest/gtest.h>

#include <regex>

#include "DriverFixture.h"
#include "Tests/Common/PeImage.h"

namespace {

class ImageRunnerTest : public DriverTest {
 protected:
  static std::vector<uint8_t> File() { return image::ReadImageFile(BuildUnderTest::ImagePath()); }
  static pe::Image Headers(const std::vector<uint8_t> &Bytes) {
    pe::Image Img;
    std::string Error;
    EXPECT_TRUE(pe::Parse(Bytes, Img, Error)) << Error;
    return Img;
  }
  // The image file with Code written over the first bytes of its entry point.
  static std::vector<uint8_t> WithCodeAtEntry(const std::vector<uint8_t> &Code) {
    std::vector<uint8_t> Bytes = File();
    const pe::Image Img = Headers(Bytes);
    const pe::Section *Text = Img.SectionOfRva(Img.AddressOfEntryPoint);
    EXPECT_NE(Text, nullptr);
    if (Text != nullptr) {
      const size_t Entry = Text->RawPointer + (Img.AddressOfEntryPoint - Text->VirtualAddress);
      std::copy(Code.begin(), Code.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(Entry));
    }
    return Bytes;
  }
  // The message of the fault that stopped the entry point's run.
  std::string FaultOfEntry(image::ImageRunner &Runner, EFI_SYSTEM_TABLE *Table) {
    try {
      Runner.Call(Runner.EntryPoint(), {reinterpret_cast<uint64_t>(ImageHandle()), reinterpret_cast<uint64_t>(Table)});
    } catch (const image::ImageFault &Fault) {
      return Fault.what();
    }
    ADD_FAILURE() << "the run did not stop";
    return "";
  }
  // The instruction bytes a report names must be the file's bytes at the
  // offset it names.
  static void ExpectReportMatchesFile(const std::string &Report, const std::vector<uint8_t> &Bytes) {
    std::smatch Match;
    const std::regex Named("instruction at 0x[0-9a-f]+ \\(image offset (0x[0-9a-f]+)\\), bytes((?: [0-9a-f]{2})+)");
    ASSERT_TRUE(std::regex_search(Report, Match, Named)) << Report;
    const uint32_t Rva = static_cast<uint32_t>(std::stoul(Match[1].str(), nullptr, 16));
    const pe::Image Img = Headers(Bytes);
    const pe::Section *Home = Img.SectionOfRva(Rva);
    ASSERT_NE(Home, nullptr) << Report;
    EXPECT_TRUE(Home->Has(pe::kSectionExecute)) << Report;
    std::istringstream Listed(Match[2].str());
    size_t At = Home->RawPointer + (Rva - Home->VirtualAddress);
    unsigned Byte;
    while (Listed >> std::hex >> Byte) {
      ASSERT_LT(At, Bytes.size());
      EXPECT_EQ(Byte, Bytes[At++]) << Report;
    }
  }
};

TEST_F(ImageRunnerTest, LoadsAwayFromThePreferredBaseAndCountsInstructions) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  image::ImageRunner *Runner = Build.Runner();
  ASSERT_NE(Runner, nullptr);
  EXPECT_NE(Runner->Base(), Headers(File()).ImageBase);
  EXPECT_GT(Runner->Instructions(), 100u);
  EXPECT_GT(Runner->HostCalls(), 0u);
  // The installed interface lies in the loaded image, and its function
  // pointer was relocated with it.
  SETTINGS_HOOK_PROTOCOL *Hook = HookProtocol();
  ASSERT_NE(Hook, nullptr);
  EXPECT_TRUE(Runner->Contains(reinterpret_cast<uint64_t>(Hook)));
  EXPECT_TRUE(Runner->Contains(reinterpret_cast<uint64_t>(Hook->InvokeHook)));
}

// Guest, host, guest again: a firmware service that calls into the image
// while the image waits on it gets its own frame, and the waiting code
// resumes with its registers as they were.
TEST_F(ImageRunnerTest, ImageCalledFromAServiceTheImageCalled) {
  StoreSettings(PseudoRandomBytes(SETTINGS_RECORD_SIZE, 77));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  SETTINGS_HOOK_PROTOCOL *Hook = HookProtocol();
  ASSERT_NE(Hook, nullptr);
  std::vector<uint8_t> Table(OPTION_TABLE_CAPACITY, 0);
  UINT32 Capacity = OPTION_TABLE_CAPACITY;
  OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
  HOOK_DATA Data = {0, &Request};
  EFI_STATUS Nested = EFI_NOT_STARTED;
  Firmware.BeforeGetVariable = [&](unsigned Number) {
    if (Number == 3) {  // the second load's first read
      Nested = Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
    }
  };
  const size_t Found = MessagesWithFormat(kFoundMessage).size();
  EXPECT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Nested, EFI_SUCCESS);
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
  // The outer load went on along its merge path after the nested call.
  EXPECT_EQ(MessagesWithFormat(kFoundMessage).size(), Found + 1);
  EXPECT_EQ(Firmware.GetVariableCalls.size(), 4u);
}

TEST_F(ImageRunnerTest, UnmappedReadStopsWithAddressOffsetAndBytes) {
  const std::vector<uint8_t> Bytes = File();
  image::ImageRunner Runner(Bytes);
  // Boot services at an address nothing backs, host or guest.
  EFI_SYSTEM_TABLE Table = *SystemTable();
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address nothing backs, host or guest
  Table.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(uintptr_t{0x1000});
  Machine.SetSignature(kSignatureA);
  const std::string Report = FaultOfEntry(Runner, &Table);
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Report, Match, std::regex("read of 8 bytes at unmapped address (0x[0-9a-f]+)")))
      << Report;
  const uint64_t Address = std::stoull(Match[1].str(), nullptr, 16);
  EXPECT_GE(Address, 0x1000u);
  EXPECT_LT(Address, 0x1000u + sizeof(EFI_BOOT_SERVICES));
  ExpectReportMatchesFile(Report, Bytes);
}

// A fault inside a host call of the image's pointer reaches the caller as an
// exception, and the runner serves the next call.
TEST_F(ImageRunnerTest, FaultInAProtocolCallReachesTheCallerAndTheNextCallWorks) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  SETTINGS_HOOK_PROTOCOL *Hook = HookProtocol();
  ASSERT_NE(Hook, nullptr);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address nothing backs, host or guest
  HOOK_DATA Wild = {0, reinterpret_cast<VOID *>(uintptr_t{0x1000})};
  try {
    Hook->InvokeHook(Hook, &Wild, HOOK_ID_OPTION_TABLE);
    ADD_FAILURE() << "the call did not stop";
  } catch (const image::ImageFault &Fault) {
    EXPECT_NE(std::string(Fault.what()).find("at unmapped address 0x100"), std::string::npos) << Fault.what();
  }
  std::vector<uint8_t> Table(OPTION_TABLE_CAPACITY, 0);
  UINT32 Capacity = OPTION_TABLE_CAPACITY;
  OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
  HOOK_DATA Data = {0, &Request};
  EXPECT_EQ(Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE), EFI_SUCCESS);
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
}

TEST_F(ImageRunnerTest, UnexpectedInstructionStopsAtItsOffset) {
  struct Case {
    std::vector<uint8_t> Code;
    const char *Named;
  };
  // Prefixes and REX are stepped over before the opcode is looked up; a
  // REX.R bit makes DR2 into DR10.
  const Case Cases[] = {
      {{0xF4}, "unexpected instruction"},                              // hlt
      {{0x2E, 0xFA}, "unexpected instruction"},                        // cs cli
      {{0x0F, 0x09}, "unexpected instruction"},                        // wbinvd
      {{0x48, 0x0F, 0x01, 0xF8}, "unexpected instruction"},            // rex.w swapgs
      {{0x0F, 0x21, 0xC0}, "unexpected debug register access"},        // mov rax, dr0
      {{0x44, 0x0F, 0x23, 0xD0}, "unexpected debug register access"},  // mov dr10, rax
      {{0x0F, 0x22, 0xC0}, "unexpected control register access"},      // mov cr0, rax
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Named);
    const std::vector<uint8_t> Bytes = WithCodeAtEntry(C.Code);
    image::ImageRunner Runner(Bytes);
    const std::string Report = FaultOfEntry(Runner, SystemTable());
    EXPECT_NE(Report.find(C.Named), std::string::npos) << Report;
    char Offset[32];
    std::snprintf(Offset, sizeof Offset, "image offset 0x%x)", Headers(Bytes).AddressOfEntryPoint);
    EXPECT_NE(Report.find(Offset), std::string::npos) << Report;
    ExpectReportMatchesFile(Report, Bytes);
  }
}

// Without counting, the runner looks only where its scan of the code found
// an instruction it serves or refuses; the instructions left out of the
// scan stop the emulator by themselves. Every one still stops the run at
// its offset.
TEST_F(ImageRunnerTest, WithoutCountingEveryRefusedInstructionStillStopsTheRun) {
  const std::vector<std::vector<uint8_t>> Codes = {
      {0xF4},                    // hlt
      {0x2E, 0xFA},              // cs cli
      {0x0F, 0x09},              // wbinvd
      {0x48, 0x0F, 0x01, 0xF8},  // rex.w swapgs
      {0x0F, 0x21, 0xC0},        // mov rax, dr0
      {0x0F, 0x22, 0xC0},        // mov cr0, rax
      {0xCC},                    // int3
      {0xCD, 0x03},              // int 3
      {0x0F, 0x0B},              // ud2
      {0x6C},                    // insb
  };
  for (const std::vector<uint8_t> &Code : Codes) {
    SCOPED_TRACE(testing::PrintToString(Code));
    const std::vector<uint8_t> Bytes = WithCodeAtEntry(Code);
    image::ImageRunner Runner(Bytes, image::ImageRunner::Counting::None);
    const std::string Report = FaultOfEntry(Runner, SystemTable());
    char Offset[32];
    std::snprintf(Offset, sizeof Offset, "image offset 0x%x)", Headers(Bytes).AddressOfEntryPoint);
    EXPECT_NE(Report.find(Offset), std::string::npos) << Report;
  }
}

// Reset puts back what a load changed in the image, so that the next load
// is a first one, as the differential fuzz target relies on.
TEST_F(ImageRunnerTest, ResetPutsTheImageBackAsLoaded) {
  image::ImageRunner Runner(File(), image::ImageRunner::Counting::None);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the image's base, in host memory
  const auto *Image = reinterpret_cast<const uint8_t *>(Runner.Base());
  const std::vector<uint8_t> Loaded(Image, Image + Runner.Size());
  Machine.SetSignature(kSignatureA);
  ASSERT_EQ(Runner.Call(Runner.EntryPoint(),
                        {reinterpret_cast<uint64_t>(ImageHandle()), reinterpret_cast<uint64_t>(SystemTable())}),
            EFI_SUCCESS);
  EXPECT_NE(std::vector<uint8_t>(Image, Image + Runner.Size()), Loaded) << "the load wrote no global";
  Runner.Reset();
  EXPECT_EQ(std::vector<uint8_t>(Image, Image + Runner.Size()), Loaded);
}

// A function of the image that breaks the calling convention its callers
// rely on is stopped on return, whatever it computed.
TEST_F(ImageRunnerTest, BrokenConventionOnReturnStopsTheRun) {
  struct Case {
    std::vector<uint8_t> Code;
    const char *Named;
  };
  const Case Cases[] = {
      {{0x48, 0x31, 0xDB, 0xC3}, "returned with RBX changed"},  // xor rbx, rbx; ret
      // pop r15; push r15; xor r15, r15; ret
      {{0x41, 0x5F, 0x41, 0x57, 0x4D, 0x31, 0xFF, 0xC3}, "returned with R15 changed"},
      {{0x66, 0x0F, 0xEF, 0xF6, 0xC3}, "returned with XMM6 changed"},  // pxor xmm6, xmm6; ret
      {{0xC2, 0x08, 0x00}, "returned with RSP off by 8"},              // ret 8
      {{0xFD, 0xC3}, "returned with the direction flag set"},          // std; ret
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Named);
    const std::vector<uint8_t> Bytes = WithCodeAtEntry(C.Code);
    image::ImageRunner Runner(Bytes);
    EXPECT_NE(FaultOfEntry(Runner, SystemTable()).find(C.Named), std::string::npos);
  }
}

TEST_F(ImageRunnerTest, RefusesFilesThatAreNotLoadableImages) {
  std::vector<uint8_t> Bytes = File();
  EXPECT_THROW(image::ImageRunner(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 200)), image::ImageFault);
  Bytes[0] = 'N';
  EXPECT_THROW(image::ImageRunner{Bytes}, image::ImageFault);
}

}  // namespace
