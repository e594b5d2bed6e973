# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware test client: an EFI application the shell starts, built from
# its own sources on the boot clients' library and the C caller of the
# public headers (compiled as C99, as a platform module written in C would
# be); no driver code.
file(GLOB SETTINGS_CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(SETTINGS_CALLER_DIR ${CMAKE_SOURCE_DIR}/Tests/CCaller)
settings_efi_image(SettingsClient ClientEntry SUBSYSTEM efi_application
  ${SETTINGS_CLIENT_SOURCES} ${SETTINGS_CALLER_DIR}/SettingsCaller.c)
target_include_directories(SettingsClient PRIVATE ${SETTINGS_CALLER_DIR})
target_link_libraries(SettingsClient PRIVATE uefi_client)
