// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug print and the status check: the protocol lookup, the TPL it is
// made at, the print mask and the argument slots.
#include <algorithm>
#include <vector>

#include "KitFixture.h"
#include "Kit/Debug.h"
#include "Tests/Common/DebugLevelProbe.h"

namespace {

// Checks what a debug print asks of the firmware and what arrives there. Each test sets the state
// of Firmware, calls DebugPrint or AssertEfiError, then reads back the lookup count, the raise
// count and the recorded messages. The first print that succeeds in finding the protocol keeps it,
// so tests that count lookups rely on starting with nothing kept. A failed lookup is not kept, and
// above TPL_NOTIFY none is made. Reports from AssertEfiError land in the same message record.
TEST_F(KitTest, DebugPrintLooksUpOnceAndPassesOneSlotPerArgument) {
  const char *Text = "tail";
  DebugPrint(DEBUG_ERROR, "%d %08x %a\n", -1, 0xABCDu, reinterpret_cast<UINTN>(Text));
  DebugPrint(DEBUG_INFO, "again\n");

  EXPECT_EQ(Firmware.LocateCalls, 1u);
  ASSERT_EQ(Firmware.Messages.size(), 2u);
  const sim::DebugMessage &M = Firmware.Messages[0];
  EXPECT_EQ(M.Level, DEBUG_ERROR);
  EXPECT_EQ(M.Format, "%d %08x %a\n");
  // An int argument is widened to a full 8-byte slot, sign included.
  EXPECT_EQ(M.Args, (std::vector<uint64_t>{0xFFFFFFFFFFFFFFFFull, 0xABCD, reinterpret_cast<uint64_t>(Text)}));
  EXPECT_EQ(M.Text, "-1 0000abcd tail\n");
  EXPECT_EQ(Firmware.Messages[1].Level, DEBUG_INFO);
  EXPECT_TRUE(Firmware.Messages[1].Args.empty());
}

TEST_F(KitTest, DebugPrintWithoutProtocolDropsAndLooksAgainNextTime) {
  Firmware.SetDebugPrintInstalled(false);
  DebugPrint(DEBUG_ERROR, "lost\n");
  EXPECT_EQ(Firmware.LocateCalls, 1u);
  EXPECT_TRUE(Firmware.Messages.empty());

  Firmware.SetDebugPrintInstalled(true);
  DebugPrint(DEBUG_ERROR, "found\n");
  EXPECT_EQ(Firmware.LocateCalls, 2u);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  EXPECT_EQ(Firmware.Messages[0].Text, "found\n");
}

// Built on SimTest and not KitTest, so BindServiceTables has not run. Both calls must give up
// before they use any service, raising the TPL included.
TEST_F(SimTest, DebugPrintBeforeTheServiceTablesAreKeptIsDropped) {
  DebugPrint(DEBUG_ERROR, "early\n");
  AssertEfiError(EFI_NOT_FOUND);
  EXPECT_EQ(Firmware.RaiseTplCalls, 0u);
  EXPECT_TRUE(Firmware.Messages.empty());
}

struct TplCase {
  EFI_TPL Tpl;
  bool Printed;
};

class DebugPrintTplTest : public KitTest, public ::testing::WithParamInterface<TplCase> {};

// The level is raised once even where the lookup is then refused. TPL_NOTIFY itself still looks up
// and prints; one level higher does neither.
TEST_P(DebugPrintTplTest, FirstLookupOnlyUpToNotify) {
  Firmware.Tpl = GetParam().Tpl;
  DebugPrint(DEBUG_ERROR, "x\n");
  EXPECT_EQ(Firmware.RaiseTplCalls, 1u);
  EXPECT_EQ(Firmware.Tpl, GetParam().Tpl);  // restored at once
  EXPECT_EQ(Firmware.LocateCalls, GetParam().Printed ? 1u : 0u);
  EXPECT_EQ(Firmware.Messages.size(), GetParam().Printed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Kit, DebugPrintTplTest,
                         ::testing::Values(TplCase{TPL_APPLICATION, true}, TplCase{TPL_CALLBACK, true},
                                           TplCase{TPL_NOTIFY, true}, TplCase{TPL_NOTIFY + 1, false},
                                           TplCase{TPL_HIGH_LEVEL, false}));

TEST_F(KitTest, DebugPrintKeptProtocolServesAnyTplWithoutAskingAgain) {
  DebugPrint(DEBUG_ERROR, "low\n");
  // The protocol was found by the print before, so even the highest level needs neither a raise
  // nor a lookup now.
  Firmware.Tpl = TPL_HIGH_LEVEL;
  DebugPrint(DEBUG_ERROR, "high\n");
  EXPECT_EQ(Firmware.RaiseTplCalls, 1u);
  EXPECT_EQ(Firmware.LocateCalls, 1u);
  ASSERT_EQ(Firmware.Messages.size(), 2u);
  EXPECT_EQ(Firmware.Messages[1].Text, "high\n");
}

TEST_F(KitTest, DebugPrintPassesOnlyLevelsInThePrintMask) {
  // The print mask 0x80000046 admits bits 1, 2, 6 and 31.
  const struct {
    // One shared bit is enough: 0x80000001 & 0x80000046 leaves 0x80000000, so it prints although
    // bit 0 alone does not.
    UINTN Level;
    bool Printed;
  } Cases[] = {{0x80000000u, true},  {0x00000040u, true},  {0x00000002u, true},  {0x00000004u, true},
               {0x00000001u, false}, {0x00000008u, false}, {0x00400000u, false}, {0x80000001u, true}};
  for (const auto &Case : Cases) {
    Firmware.Messages.clear();
    DebugPrint(Case.Level, "m\n");
    EXPECT_EQ(Firmware.Messages.size(), Case.Printed ? 1u : 0u) << std::hex << Case.Level;
  }
}

TEST_F(KitTest, AssertEfiErrorReportsErrorsOnly) {
  AssertEfiError(EFI_SUCCESS);
  AssertEfiError(1);  // a warning is not an error
  EXPECT_TRUE(Firmware.Messages.empty());

  AssertEfiError(EFI_NOT_FOUND);
  ASSERT_EQ(Firmware.Messages.size(), 1u);
  const sim::DebugMessage &M = Firmware.Messages[0];
  EXPECT_EQ(M.Level, 0x80000000u);
  EXPECT_EQ(M.Format, "\nASSERT_EFI_ERROR (Status = %r)\n");
  // An error status has the top bit set, here with code 14, and must arrive whole in its 8-byte
  // slot for %r to name it.
  EXPECT_EQ(M.Args, (std::vector<uint64_t>{0x800000000000000Eull}));
  EXPECT_EQ(M.Text, "\nASSERT_EFI_ERROR (Status = Not Found)\n");
}

// The print decision of each build configuration a platform may ship
// (cmake/PlatformConfigurations.cmake), compiled with its switches. Printing
// is on in all three; the shipped image and uart-mmio keep the fixed level
// that admits every level (uart-mmio refuses error messages later, by its
// print mask), uart-io's fixed level 0x7FFFFFFF admits every level but the
// error level. A level of no bits is never admitted.
struct ConfigurationLevelCase {
  const char *Configuration;
  const DEBUG_LEVEL_ADMITTED *Probe;
  uint64_t Level;
  bool Admitted;
};

}  // namespace

extern "C" const DEBUG_LEVEL_ADMITTED DebugLevelAdmitted_shipped[kDebugLevelProbes];
extern "C" const DEBUG_LEVEL_ADMITTED DebugLevelAdmitted_uart_io[kDebugLevelProbes];
extern "C" const DEBUG_LEVEL_ADMITTED DebugLevelAdmitted_uart_mmio[kDebugLevelProbes];

namespace {

TEST(DebugConfigurationTest, EachConfigurationsFixedLevelAdmitsWhatItPromises) {
  const ConfigurationLevelCase Cases[] = {
      {"shipped", DebugLevelAdmitted_shipped, DEBUG_ERROR, true},
      {"shipped", DebugLevelAdmitted_shipped, DEBUG_INFO, true},
      {"shipped", DebugLevelAdmitted_shipped, 0x00000001, true},
      {"shipped", DebugLevelAdmitted_shipped, 0, false},
      {"uart-io", DebugLevelAdmitted_uart_io, DEBUG_ERROR, false},
      {"uart-io", DebugLevelAdmitted_uart_io, DEBUG_INFO, true},
      {"uart-io", DebugLevelAdmitted_uart_io, DEBUG_ERROR | DEBUG_INFO, true},
      {"uart-io", DebugLevelAdmitted_uart_io, 0, false},
      {"uart-mmio", DebugLevelAdmitted_uart_mmio, DEBUG_ERROR, true},
      {"uart-mmio", DebugLevelAdmitted_uart_mmio, DEBUG_INFO, true},
      {"uart-mmio", DebugLevelAdmitted_uart_mmio, 0, false},
  };
  for (const ConfigurationLevelCase &Case : Cases) {
    const DEBUG_LEVEL_ADMITTED *End = Case.Probe + kDebugLevelProbes;
    const DEBUG_LEVEL_ADMITTED *Found =
        std::find_if(Case.Probe, End, [&](const DEBUG_LEVEL_ADMITTED &P) { return P.Level == Case.Level; });
    ASSERT_NE(Found, End) << "no probe of level 0x" << std::hex << Case.Level;
    EXPECT_EQ(Found->Admitted, Case.Admitted) << Case.Configuration << " level 0x" << std::hex << Case.Level;
  }
}

}  // namespace
