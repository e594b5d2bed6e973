# SPDX-License-Identifier: BSD-2-Clause-Patent
# The Secure Boot client: an EFI application of its own source on the boot
# clients' library, built beside the driver and signed by the Secure Boot
# runner.
settings_efi_image(SecureBootClient SecureBootClientEntry SUBSYSTEM efi_application
  ${CMAKE_CURRENT_LIST_DIR}/SecureBootClient.cpp)
target_link_libraries(SecureBootClient PRIVATE uefi_client)
