// SPDX-License-Identifier: BSD-2-Clause-Patent
// The C caller against the driver on the simulated platform: what a module
// built with another toolkit sees through the public headers alone.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include <gtest/gtest.h>

#include "DriverFixture.h"

extern "C" {
#include "SettingsCaller.h"
}

namespace {

TEST_F(DriverTest, CCallerExportsEveryOption) {
  ASSERT_EQ(Load(kSignatureB), EFI_SUCCESS);
  std::vector<uint8_t> Buffer(OPTION_TABLE_CAPACITY, 0);
  uint32_t Required = 0;
  EXPECT_EQ(SettingsCallerExportTable(SystemTable()->BootServices, Buffer.data(), Buffer.size(), &Required), 486u);
  EXPECT_EQ(Required, 2107u);
}

TEST_F(DriverTest, CCallerWithoutHookProtocolGetsNothing) {
  ASSERT_EQ(Load(0x00810F00), EFI_SUCCESS);
  std::vector<uint8_t> Buffer(OPTION_TABLE_CAPACITY, 0);
  uint32_t Required = 0;
  EXPECT_EQ(SettingsCallerExportTable(SystemTable()->BootServices, Buffer.data(), Buffer.size(), &Required), 0u);
}

}  // namespace
