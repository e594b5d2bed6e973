// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's budgets (Tests/Bench/Budgets.h): the image fits its size, and
// a load makes exactly the port accesses its sequences prescribe and no
// memory-mapped ones, on every load path. Both are deterministic; how fast
// anything runs is measured by the bench only.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "Tests/Bench/Budgets.h"
#include "Tests/Common/BuildUnderTest.h"
#include "Tests/Bench/LoadScenarios.h"
#include "Tests/Common/PeImage.h"

namespace {

using pe::kImagePath;

// Checks the built image file against its size budget, then runs one simulated load per scenario
// and compares the accesses it made with that scenario's prescribed numbers. The image test needs
// a file on disk, while the load tests need only the simulated machine and firmware.
TEST(ImageBudget, ImageFitsItsSizeBudget) {
  ASSERT_NE(kImagePath, nullptr) << "the unit tests were built without SETTINGS_EFI_IMAGE_PATH";
  const std::optional<std::vector<uint8_t>> Bytes = pe::ReadFile(kImagePath);
  ASSERT_TRUE(Bytes.has_value()) << "no image at " << kImagePath << " (the image build runs before the tests)";
  EXPECT_LE(Bytes->size(), budget::kImageBytes) << kImagePath << " has grown past its budget";
  // Passing the aim only prints a line; passing kImageBytes fails the test. An image between the
  // two therefore passes with a notice.
  if (Bytes->size() > budget::kImageAimBytes) {
    std::printf("%s: %zu bytes, above the aim of %llu\n", kImagePath, Bytes->size(),
                static_cast<unsigned long long>(budget::kImageAimBytes));
  }
}

class LoadAccessBudget : public SimTest, public testing::WithParamInterface<bench::LoadScenario> {
 protected:
  BuildUnderTest Build;
};

TEST_P(LoadAccessBudget, LoadMakesOnlyThePrescribedAccesses) {
  const bench::LoadScenario &Scenario = GetParam();
  // Prepare must run before Start, since it sets up the machine and firmware the load will meet.
  // Its result is not read again, but the named local keeps it until the test ends.
  auto Controller = bench::Prepare(Scenario, Machine, Firmware);
  ASSERT_EQ(Build.Start(Firmware), EFI_SUCCESS);
  const bench::LoadCounts Counts = bench::Count(Machine, Firmware);

  EXPECT_EQ(Counts.Ports, Scenario.PrescribedPorts);
  // Held to the same number as Counts.Ports, so a load whose Super I/O share is wrong fails even
  // if Counts.Ports matches.
  EXPECT_EQ(Counts.SuperIoPorts, Scenario.PrescribedPorts) << "the board override's bridge reads";
  EXPECT_EQ(Counts.PostPortWrites, budget::kErrorStopPortWrites) << "the error stop wrote on a clean load";
  EXPECT_EQ(Counts.OtherPorts, budget::kDebugChannelPortAccesses) << "ports outside the Super I/O sequences";
  EXPECT_EQ(Counts.Mmio, budget::kLoadMmioAccesses);
  EXPECT_EQ(Counts.TrapWrites, 0u) << "nothing is printed to the debug tool during a load";
}

INSTANTIATE_TEST_SUITE_P(EveryLoadPath, LoadAccessBudget, testing::ValuesIn(bench::kLoadScenarios),
                         [](const testing::TestParamInfo<bench::LoadScenario> &Info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so everything else is dropped: "pin 60 high" would
                           // become "pin60high". Scenario names must still differ after that,
                           // because duplicate test names are rejected.
                           std::string Name;
                           for (const char *C = Info.param.Name; *C != '\0'; ++C) {
                             // The cast matters because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(*C))) {
                               Name.push_back(*C);
                             }
                           }
                           return Name;
                         });

}  // namespace
