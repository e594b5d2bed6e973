# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every check of a firmware boot, one module per subject of the client:

  boot               the boot's own lines and the order of the blocks
  scenarios          the stored-variable scenarios and their hook calls
  debug_registers    the debug tool channel
  shared_list        the shared buffer list
  family_tokens      the family hook
  soak               many loads in one boot
  boot_manager       the driver as the boot manager loads it

with the checker they fill (checker) and the option table check that
several share (table). The client's lines come parsed (boots.lines); every
expected value comes from boots.expectations; each mismatch is one message
naming what differs. The names below are the ones other runners use."""

from .boot import check_boot
from .checker import SETUP, Checker, block, expect_cleanup, expect_load, expect_status
from .scenarios import check_scenario
from .table import check_table

__all__ = ["SETUP", "Checker", "block", "check_boot", "check_scenario", "check_table", "expect_cleanup",
           "expect_load", "expect_status"]
