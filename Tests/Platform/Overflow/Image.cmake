# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver's test-only copy for the hardened platform: the same driver
# objects as SettingsDxe.efi, linked with an entry that writes past the
# record after the load. SettingsDxe.efi is its own link and does not change.
settings_efi_image(SettingsOverflow OverflowEntryPoint ${DRIVER_OBJECTS} ${CMAKE_CURRENT_LIST_DIR}/SettingsOverflow.cpp)
target_include_directories(SettingsOverflow PRIVATE ${CMAKE_SOURCE_DIR}/SettingsDxe)
