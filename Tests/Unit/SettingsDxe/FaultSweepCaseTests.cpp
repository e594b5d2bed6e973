// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault sweep (FaultSweepFixture.h): refused installations, failing reads and absent protocols.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "FaultSweepFixture.h"

namespace {

using namespace fault_sweep;

struct FaultCase {
  const char *Name;
  std::function<void(sim::Firmware &)> Inject;
  EFI_STATUS Status;
  std::vector<uint32_t> Codes;
  std::vector<Message> Messages;
  bool HookInstalled, ListInstalled;
  std::vector<uint32_t> Listed;  // what the module's own lookups find
  bool Merged;                   // the stored record, or defaults
  size_t Reads;                  // GetVariable calls
};

void PrintTo(const FaultCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FaultCaseTest : public FaultSweepTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCaseTest, LoadEndsAsDocumented) {
  const FaultCase &Case = GetParam();
  Case.Inject(Firmware);

  EXPECT_EQ(Load(), Case.Status);
  EXPECT_EQ(ShownCodes(), Case.Codes);
  EXPECT_EQ(Messages(), Case.Messages);
  EXPECT_EQ(Firmware.Count(kSettingsHookGuid), Case.HookInstalled ? 1u : 0u);
  EXPECT_EQ(Firmware.Count(kHeapListGuid), Case.ListInstalled ? 1u : 0u);
  EXPECT_TRUE(Tool->BreakpointArmed());
  EXPECT_EQ(Firmware.GetVariableCalls.size(), Case.Reads);
  if (EFI_ERROR(Case.Status)) {
    // The image is gone: what it read went through the stored record (the
    // messages above), and of it only the shared list may be left.
    ExpectOnlyTheListLeftBehind(Case.ListInstalled);
    return;
  }
  if (!BuildUnderTest::kImage) {  // the module's own lookup: host build only
    EXPECT_EQ(Found({kBootBuffer, kRuntimeBuffer, kToolBuffer}), Case.Listed);
  }
  ASSERT_NE(Record(), nullptr);
  if (Case.Merged) {
    ExpectMergedRecord();
  } else {
    ExpectDefaultsRecord();
  }
  for (const auto &Read : Firmware.GetVariableCalls) {
    EXPECT_FALSE(Read.AttributesRequested);
  }
}

const std::vector<uint32_t> kAllListed = {kBootBuffer, kRuntimeBuffer, kToolBuffer};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultCaseTest,
    ::testing::Values(
        FaultCase{"NoFault", [](sim::Firmware &) {}, EFI_SUCCESS, {}, {kFound}, true, true, kAllListed, true, 2},
        // The hook protocol's status is the entry's; the unloaded image
        // leaves its shared list published.
        FaultCase{"HookInstallRefused",
                  [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED); },
                  EFI_ACCESS_DENIED,
                  {},
                  {kFound},
                  false,
                  true,
                  {},
                  true,
                  2},
        // Whatever else the firmware refuses on the way out.
        FaultCase{"HookInstallUninstallAndFreeRefused",
                  [](sim::Firmware &F) {
                    F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED);
                    F.RefuseUninstall[sim::GuidText(kHeapListGuid)] = EFI_ACCESS_DENIED;
                    F.RefuseFreePool = EFI_INVALID_PARAMETER;
                  },
                  EFI_ACCESS_DENIED,
                  {},
                  {kFound},
                  false,
                  true,
                  {},
                  true,
                  2},
        FaultCase{"HookInstallOutOfResources",
                  [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_OUT_OF_RESOURCES); },
                  EFI_OUT_OF_RESOURCES,
                  {},
                  {kFound},
                  false,
                  true,
                  {},
                  true,
                  2},
        // The shared list's refusal is shown and reported; the module keeps
        // its own list and the load goes on.
        FaultCase{"ListInstallRefused",
                  [](sim::Firmware &F) { F.Refuse(kHeapListGuid, EFI_OUT_OF_RESOURCES); },
                  EFI_SUCCESS,
                  {0x70268},
                  {Assertion(EFI_OUT_OF_RESOURCES), kFound},
                  true,
                  false,
                  kAllListed,
                  true,
                  2},
        FaultCase{"BothInstallsRefused",
                  [](sim::Firmware &F) {
                    F.Refuse(kHeapListGuid, EFI_INVALID_PARAMETER);
                    F.Refuse(kSettingsHookGuid, EFI_INVALID_PARAMETER);
                  },
                  EFI_INVALID_PARAMETER,
                  {0x70268},
                  {Assertion(EFI_INVALID_PARAMETER), kFound},
                  false,
                  false,
                  {},
                  true,
                  2},
        // A failed first read leaves the size at 0.
        FaultCase{"FirstReadFails",
                  [](sim::Firmware &F) { F.FailGetVariable[1] = EFI_DEVICE_ERROR; },
                  EFI_SUCCESS,
                  {},
                  {{kSizeMessage, {0, 0x67F}}},
                  true,
                  true,
                  kAllListed,
                  false,
                  1},
        FaultCase{"SecondReadFails",
                  [](sim::Firmware &F) { F.FailGetVariable[2] = EFI_DEVICE_ERROR; },
                  EFI_SUCCESS,
                  {},
                  {{kStatusMessage, {EFI_DEVICE_ERROR}}},
                  true,
                  true,
                  kAllListed,
                  false,
                  2},
        FaultCase{"SecondReadFailsAfterWritingPart",
                  [](sim::Firmware &F) {
                    F.FailGetVariable[2] = EFI_SECURITY_VIOLATION;
                    F.PartialWriteOnFailure[2] = 700;
                  },
                  EFI_SUCCESS,
                  {},
                  {{kStatusMessage, {EFI_SECURITY_VIOLATION}}},
                  true,
                  true,
                  kAllListed,
                  false,
                  2},
        // Nothing at load needs the configuration database.
        FaultCase{"NoPcdProtocol",
                  [](sim::Firmware &F) { F.SetPcdProtocolInstalled(false); },
                  EFI_SUCCESS,
                  {},
                  {kFound},
                  true,
                  true,
                  kAllListed,
                  true,
                  2},
        FaultCase{"NoDebugPrintProtocol",
                  [](sim::Firmware &F) { F.SetDebugPrintInstalled(false); },
                  EFI_SUCCESS,
                  {},
                  {},
                  true,
                  true,
                  kAllListed,
                  true,
                  2},
        // The lookup is reported by the HOB-list constructor and again by
        // the shared list's walk, which finds nothing.
        FaultCase{"NoHobList",
                  [](sim::Firmware &F) { F.RemoveHobList(); },
                  EFI_SUCCESS,
                  {},
                  {Assertion(EFI_NOT_FOUND), Assertion(EFI_NOT_FOUND), kFound},
                  true,
                  true,
                  {},
                  true,
                  2}),
    [](const testing::TestParamInfo<FaultCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
