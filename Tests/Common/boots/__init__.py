# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The boot runners' one package: booting OVMF under QEMU with the driver
and a client on a FAT disk (firmware), the clients' lines parsed (lines),
the checks of a boot (checks), the readable account of one (report), what
the driver must show, written from its documents (expectations, catalogue,
platform_values), the PI firmware file and volume writer (ffs), the
variable store writer (varstore), the PE reader (pe), and the platform
test's EDK II build (edk2), hand-over (handover) and boots (platform_boots). README.md beside this file gives the API.

Runners import it by name ("from boots import firmware"); make puts
Tests/Common on PYTHONPATH, and so does every ctest entry that needs it."""
