# SPDX-License-Identifier: BSD-2-Clause-Patent
# The images: sources compiled freestanding for the Microsoft x64 target and
# linked by lld-link, with sections on 4 KiB pages and 64-byte file alignment, into a PE32+
# that has base relocations and nothing to import. The same sources give the
# same bytes in any checkout and build directory.

# CMake gives clang no depfile flags when it targets Windows on a Generic
# system; without them an edited header would rebuild nothing.
foreach(lang C CXX)
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
endforeach()

set(EFI_COMPILE_OPTIONS
  # Nothing runs before the entry point and nothing is there to catch or
  # describe a type, unwind a frame or find a library routine by name.
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  # An interrupt taken at the same privilege pushes onto this stack, below
  # RSP; the firmware's strings are 16-bit; no floating point or vector
  # state is touched.
  -mno-red-zone -fshort-wchar -mgeneral-regs-only
  # No stack probe or cookie: both would need routines from a C runtime, so
  # every frame stays below one page.
  -fno-stack-protector -mno-stack-arg-probe -Wframe-larger-than=4095
  # Whole-image optimisation: the libraries' small operations fold into
  # their few callers, which saves about a fifth of the image.
  -Os -flto -ffunction-sections -fdata-sections
  -Wall -Wextra -Werror -Wno-missing-field-initializers
  -Werror=global-constructors -Werror=exit-time-destructors
  # Reproducible objects: no debug records, no absolute source paths.
  -g0 -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

set(EFI_LINK_OPTIONS
  /nodefaultlib /machine:x64 /Brepro /debug:none /opt:ref /opt:icf
  # Sections start on their own 4 KiB page, so firmware that maps images
  # page by page can keep code read-only and data not executable, as the
  # image's NX_COMPAT flag promises; the 64-byte file alignment keeps the
  # file as small as before. lld-link takes a file alignment below 512
  # without a warning only for drivers; /driver changes nothing else in an
  # image that names its subsystem.
  /align:4096 /filealign:64 /driver
  # Read-only data travels with the code: one section less to pad.
  /merge:.rdata=.text)

set(EFI_SUBSYSTEMS efi_boot_service_driver efi_application efi_runtime_driver)

# settings_efi_image(<name> <entry symbol> [SUBSYSTEM <subsystem>] <source>...)
#
# Makes <name>.efi from the sources plus Kit/X64 (the hardware backend and the
# routines the compiler calls). SUBSYSTEM is one of EFI_SUBSYSTEMS, by default
# efi_boot_service_driver.
function(settings_efi_image name entry)
  cmake_parse_arguments(PARSE_ARGV 2 IMAGE "" "SUBSYSTEM" "")
  if(NOT IMAGE_SUBSYSTEM)
    set(IMAGE_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(NOT IMAGE_SUBSYSTEM IN_LIST EFI_SUBSYSTEMS)
    message(FATAL_ERROR "settings_efi_image(${name}): unknown subsystem '${IMAGE_SUBSYSTEM}'")
  endif()
  if(NOT IMAGE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "settings_efi_image(${name}): no sources")
  endif()
  add_executable(${name} ${IMAGE_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:kit_x64>)
  # The kit's and the public headers; driver code comes as objects.
  target_link_libraries(${name} PRIVATE kit_headers settings_public)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${EFI_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${EFI_LINK_OPTIONS} /subsystem:${IMAGE_SUBSYSTEM} /entry:${entry})
  set_target_properties(${name} PROPERTIES SUFFIX ".efi" OUTPUT_NAME ${name})
endfunction()

set(CMAKE_CXX_LINK_EXECUTABLE "${SETTINGS_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET>")
set(CMAKE_C_LINK_EXECUTABLE "${SETTINGS_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET>")

# The hardware backend of the processor facade and the routines the compiler
# calls; it sees the kit's headers only.
file(GLOB KIT_X64_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Kit/X64/*.cpp)
add_library(kit_x64 OBJECT ${KIT_X64_SOURCES})
target_link_libraries(kit_x64 PRIVATE kit_headers)
target_compile_options(kit_x64 PRIVATE ${EFI_COMPILE_OPTIONS})

# The driver's modules compiled for the image, each with only its own layers'
# headers; their objects are linked in the order of SETTINGS_DRIVER_MODULES.
include(cmake/DriverModules.cmake)
settings_driver_modules("" OBJECT kit_x64 OPTIONS ${EFI_COMPILE_OPTIONS})
set(DRIVER_OBJECTS)
foreach(module ${SETTINGS_DRIVER_MODULES})
  list(APPEND DRIVER_OBJECTS $<TARGET_OBJECTS:${module}>)
endforeach()
settings_efi_image(SettingsDxe ImageEntryPoint ${DRIVER_OBJECTS})

# Further images (the boot clients) add themselves here, on their one
# library.
include(${CMAKE_SOURCE_DIR}/Tests/Common/UefiClient/Library.cmake)
if(EXISTS ${CMAKE_SOURCE_DIR}/Tests/Firmware/Client/Image.cmake)
  include(${CMAKE_SOURCE_DIR}/Tests/Firmware/Client/Image.cmake)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/Tests/SecureBoot/Client/Image.cmake)
  include(${CMAKE_SOURCE_DIR}/Tests/SecureBoot/Client/Image.cmake)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/Tests/FirmwareVolume/Client/Image.cmake)
  include(${CMAKE_SOURCE_DIR}/Tests/FirmwareVolume/Client/Image.cmake)
endif()
