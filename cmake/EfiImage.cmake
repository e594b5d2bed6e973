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
  -Wall -Wextra ${SETTINGS_WERROR_OPTION} -Wno-missing-field-initializers
  -Werror=global-constructors -Werror=exit-time-destructors
  # Reproducible objects: no absolute source paths. The image's objects
  # carry no debug records; its symbol file's twins do (below).
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
set(EFI_IMAGE_DEBUG_OPTION -g0)
# DWARF, which gdb reads from a PE file. Debug records change no instruction:
# the twins' code and data are the image's byte for byte (make-dist checks).
set(EFI_SYMBOLS_DEBUG_OPTION -gdwarf-4)

set(EFI_LINK_OPTIONS
  /nodefaultlib /machine:x64 /Brepro /opt:ref /opt:icf
  # A CodeView debug entry naming the image (per image, below) without a
  # folder, so that firmware prints the name when it loads the image and the
  # bytes stay the same in any build directory.
  /debug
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
  _settings_efi_link(${name} ${name} ${entry} ${IMAGE_SUBSYSTEM} ${EFI_IMAGE_DEBUG_OPTION} ".efi")
endfunction()

# The link of an image or of its symbol file: <name> names the image in its
# CodeView entry, <target> is the file.
function(_settings_efi_link target name entry subsystem debug suffix)
  # The kit's and the public headers; driver code comes as objects.
  target_link_libraries(${target} PRIVATE kit_headers settings_public)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${EFI_COMPILE_OPTIONS} ${debug})
  target_link_options(${target} PRIVATE ${EFI_LINK_OPTIONS} /subsystem:${subsystem} /entry:${entry}
    /pdbaltpath:${name}.pdb /pdb:${target}.pdb /pdbsourcepath:/settings)
  set_target_properties(${target} PROPERTIES SUFFIX ${suffix} OUTPUT_NAME ${name})
endfunction()

# settings_efi_symbols(<name> <entry> <object>...)
#
# Makes <name>.debug, the symbol file of <name>.efi: the same link of the
# same sources compiled with DWARF records, so that a debugger given the
# image's load address finds every function, line and variable.
function(settings_efi_symbols name entry)
  add_executable(${name}_symbols ${ARGN} $<TARGET_OBJECTS:kit_x64_symbols>)
  _settings_efi_link(${name}_symbols ${name} ${entry} efi_boot_service_driver ${EFI_SYMBOLS_DEBUG_OPTION} ".debug")
  # DWARF section names are longer than a section header holds; gdb reads
  # them from the string table.
  target_link_options(${name}_symbols PRIVATE /ignore:longsections)
endfunction()

set(CMAKE_CXX_LINK_EXECUTABLE "${SETTINGS_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET>")
set(CMAKE_C_LINK_EXECUTABLE "${SETTINGS_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET>")

# The hardware backend of the processor facade and the routines the compiler
# calls; it sees the kit's headers only.
file(GLOB KIT_X64_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Kit/X64/*.cpp)
foreach(twin "" _symbols)
  add_library(kit_x64${twin} OBJECT ${KIT_X64_SOURCES})
  target_link_libraries(kit_x64${twin} PRIVATE kit_headers)
endforeach()
target_compile_options(kit_x64 PRIVATE ${EFI_COMPILE_OPTIONS} ${EFI_IMAGE_DEBUG_OPTION})
target_compile_options(kit_x64_symbols PRIVATE ${EFI_COMPILE_OPTIONS} ${EFI_SYMBOLS_DEBUG_OPTION})

# The driver's modules compiled for the image, each with only its own layers'
# headers; their objects are linked in the order of SETTINGS_DRIVER_MODULES.
include(cmake/DriverModules.cmake)
settings_driver_modules("" OBJECT kit_x64 OPTIONS ${EFI_COMPILE_OPTIONS} ${EFI_IMAGE_DEBUG_OPTION})
settings_driver_modules(_symbols OBJECT kit_x64_symbols OPTIONS ${EFI_COMPILE_OPTIONS} ${EFI_SYMBOLS_DEBUG_OPTION})
set(DRIVER_OBJECTS)
set(DRIVER_SYMBOL_OBJECTS)
foreach(module ${SETTINGS_DRIVER_MODULES})
  list(APPEND DRIVER_OBJECTS $<TARGET_OBJECTS:${module}>)
  list(APPEND DRIVER_SYMBOL_OBJECTS $<TARGET_OBJECTS:${module}_symbols>)
endforeach()
settings_efi_image(SettingsDxe ImageEntryPoint ${DRIVER_OBJECTS})
settings_efi_symbols(SettingsDxe ImageEntryPoint ${DRIVER_SYMBOL_OBJECTS})

# The image of every other configuration a platform may ship, for the
# differential fuzz target of that configuration; built on request only
# (target configuration-images).
include(cmake/PlatformConfigurations.cmake)
add_custom_target(configuration-images)
foreach(configuration ${SETTINGS_CONFIGURATIONS})
  settings_configuration_suffix(${configuration} suffix)
  if(suffix STREQUAL "")
    continue()
  endif()
  settings_driver_modules(${suffix} OBJECT kit_x64 OPTIONS ${EFI_COMPILE_OPTIONS}
    DEFINITIONS ${SETTINGS_CONFIGURATION_${configuration}})
  set(objects)
  foreach(module ${SETTINGS_DRIVER_MODULES})
    list(APPEND objects $<TARGET_OBJECTS:${module}${suffix}>)
    set_target_properties(${module}${suffix} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endforeach()
  settings_efi_image(SettingsDxe${suffix} ImageEntryPoint ${objects})
  set_target_properties(SettingsDxe${suffix} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  add_dependencies(configuration-images SettingsDxe${suffix})
endforeach()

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
if(EXISTS ${CMAKE_SOURCE_DIR}/Tests/Platform/Overflow/Image.cmake)
  include(${CMAKE_SOURCE_DIR}/Tests/Platform/Overflow/Image.cmake)
endif()
