# SPDX-License-Identifier: BSD-2-Clause-Patent
# The boot clients' one UEFI library, compiled as the images are: a client
# links it (target_link_libraries(<client> PRIVATE uefi_client)) for its
# objects and its include folders, "UefiClient/<Part>.h" and
# "Simulator/Platform/PlatformValues.h".
file(GLOB UEFI_CLIENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(uefi_client OBJECT ${UEFI_CLIENT_SOURCES})
target_include_directories(uefi_client PUBLIC ${CMAKE_SOURCE_DIR}/Tests/Common ${CMAKE_SOURCE_DIR})
target_link_libraries(uefi_client PUBLIC kit_headers settings_public)
target_compile_options(uefi_client PRIVATE ${EFI_COMPILE_OPTIONS})
