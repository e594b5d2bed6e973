# SPDX-License-Identifier: BSD-2-Clause-Patent
# The client of the firmware-volume test: an EFI application the shell
# starts, built from its one source on the boot clients' library.
settings_efi_image(FvClient FvClientEntry SUBSYSTEM efi_application ${CMAKE_CURRENT_LIST_DIR}/FvClient.cpp)
target_link_libraries(FvClient PRIVATE uefi_client)
