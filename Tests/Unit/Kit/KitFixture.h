// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the kit's tests share: two GUIDs one byte apart, and a fixture with
// the service tables kept as the kit's constructors keep them.
#pragma once

#include "SimFixture.h"

inline constexpr EFI_GUID kWanted = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kOther = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 9}};

class KitTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    BindServiceTables();
  }
};
