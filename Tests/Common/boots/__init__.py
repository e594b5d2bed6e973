# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The boot runners' one package: booting OVMF under QEMU with the driver
and a client on a FAT disk (firmware), the firmware client's lines parsed
(lines), the checks of a boot (checks), what the driver must show, written
from its documents (expectations), and the PI firmware file and volume
writer (ffs). README.md beside this file gives the API.

Runners import it by name ("from boots import firmware"); make puts
Tests/Common on PYTHONPATH, and so does every ctest entry that needs it."""
