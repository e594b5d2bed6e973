// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one way a driver test starts: a fresh simulated machine and firmware,
// both current, and every driver module global back in the state a first
// load of the image sees.
#pragma once

#include <gtest/gtest.h>

#include "Simulator/Firmware.h"
#include "Simulator/Machine.h"

extern "C" {
#include "Kit/Uefi.h"
}
#include "Kit/Services.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ResetModuleState();
    Machine.MakeCurrent();
    Firmware.MakeCurrent();
  }

  // What the service-table constructors do at load, for tests that call a
  // library operation without running the image entry point.
  void BindServiceTables() {
    gImageHandle = Firmware.ImageHandle();
    gST = Firmware.SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
  }

  EFI_HANDLE ImageHandle() { return Firmware.ImageHandle(); }
  EFI_SYSTEM_TABLE *SystemTable() { return Firmware.SystemTable(); }

  sim::Machine Machine;
  sim::Firmware Firmware;
};
