# SPDX-License-Identifier: BSD-2-Clause-Patent
# The client of the firmware-volume test: an EFI application the shell
# starts, built from its one source, the kit's headers and the public headers.
settings_efi_image(FvClient FvClientEntry SUBSYSTEM efi_application ${CMAKE_CURRENT_LIST_DIR}/FvClient.cpp)
