# The firmware test client: an EFI application the shell starts, built from
# its own sources and the kit's headers only (no driver code).
file(GLOB SETTINGS_CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
settings_efi_image(SettingsClient ClientEntry SUBSYSTEM efi_application ${SETTINGS_CLIENT_SOURCES})
