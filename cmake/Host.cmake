# SPDX-License-Identifier: BSD-2-Clause-Patent
# Host build: the driver sources with the host backend of the processor
# facade and the simulated platform, linked into tests, fuzzers and tools.
enable_testing()
# Off: the tools alone (a distribution's build), without GoogleTest and the
# test side.
option(SETTINGS_TESTS "Build the tests as well as the tools" ON)
if(SETTINGS_TESTS)
  find_package(GTest REQUIRED)
endif()
find_package(Threads REQUIRED)

option(SETTINGS_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SETTINGS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(SETTINGS_WARNINGS -Wall -Wextra ${SETTINGS_WERROR_OPTION} -Wno-missing-field-initializers)

file(GLOB KIT_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Kit/Host/*.cpp)
file(GLOB SIMULATOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Simulator/*.cpp)

# The simulated platform: host code that driver code never sees.
add_library(simulator STATIC ${SIMULATOR_SOURCES})
target_include_directories(simulator PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(simulator PUBLIC kit_headers settings_public Threads::Threads)
target_compile_options(simulator PRIVATE ${SETTINGS_WARNINGS})

# The host backend of the processor facade, forwarding to the simulator.
add_library(kit_host STATIC ${KIT_HOST_SOURCES})
target_link_libraries(kit_host PRIVATE kit_headers simulator)
target_compile_options(kit_host PRIVATE ${SETTINGS_WARNINGS})

# Every mutable module global lands in one section, so that the host side can
# put the driver back into the state of a first load between tests.
include(cmake/DriverModules.cmake)
settings_driver_modules("" STATIC kit_host OPTIONS ${SETTINGS_WARNINGS}
  DEFINITIONS "MODULE_STATE=__attribute__((section(\"module_state\")))")

# What tests and tools link: the driver, its backend and the simulator.
add_library(settings_host INTERFACE)
target_link_libraries(settings_host INTERFACE ${SETTINGS_DRIVER_MODULES} kit_host simulator)

# The simulated platform runner.
file(GLOB SIM_RUNNER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tools/SettingsSim/*.cpp)
if(SIM_RUNNER_SOURCES)
  add_executable(settings-sim ${SIM_RUNNER_SOURCES})
  target_link_libraries(settings-sim PRIVATE settings_host settings_file_io)
  target_compile_definitions(settings-sim PRIVATE SETTINGS_VERSION="${PROJECT_VERSION}")
  target_compile_options(settings-sim PRIVATE ${SETTINGS_WARNINGS} ${SETTINGS_SUITE_OPTIONS})
  # The runner as a person uses it: a full report, and clear refusals.
  add_test(NAME SettingsSim.Report COMMAND settings-sim --signature 0x00870F10 --pin60 input-high --debug-tool)
  set_tests_properties(SettingsSim.Report PROPERTIES PASS_REGULAR_EXPRESSION
    "option 238            0x01.*tool breakpoint armed.*entries               486, end marker at byte 2096.*Set8 559")
  add_test(NAME SettingsSim.UnknownFlag COMMAND settings-sim --frobnicate)
  set_tests_properties(SettingsSim.UnknownFlag PROPERTIES WILL_FAIL TRUE)
  add_test(NAME SettingsSim.UnreadableVariable COMMAND settings-sim --variable /nonexistent/variable.bin)
  set_tests_properties(SettingsSim.UnreadableVariable PROPERTIES WILL_FAIL TRUE)
endif()

if(NOT SETTINGS_TESTS)
  add_subdirectory(Tools)
  return()
endif()

# The test side's own data, written out from the documents.
add_subdirectory(Tests/Common)

# The sanitizer build comes with flags tuned for fuzzing; its suites and
# tools are compiled without optimisation, which builds them in a fraction
# of the time and checks them under the sanitizers all the same.
set(SETTINGS_SUITE_OPTIONS)
if(SETTINGS_FUZZ)
  set(SETTINGS_SUITE_OPTIONS -O0)
endif()

# Unit tests: one folder per module, one suite per area, all in one binary,
# each test its own ctest entry.
file(GLOB_RECURSE UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/Unit/*.cpp)
add_executable(unit-tests ${UNIT_TEST_SOURCES})
target_include_directories(unit-tests PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Unit)
target_link_libraries(unit-tests PRIVATE settings_host test_oracle GTest::gtest GTest::gtest_main)
target_compile_options(unit-tests PRIVATE ${SETTINGS_WARNINGS} ${SETTINGS_SUITE_OPTIONS})
# The image the format checks read; the Makefile builds it before the tests.
set(SETTINGS_EFI_IMAGE_FILE "${CMAKE_SOURCE_DIR}/build/efi/SettingsDxe.efi" CACHE FILEPATH "Driver image under test")
target_compile_definitions(unit-tests PRIVATE SETTINGS_EFI_IMAGE_PATH="${SETTINGS_EFI_IMAGE_FILE}")
include(GoogleTest)
gtest_discover_tests(unit-tests DISCOVERY_TIMEOUT 60)

# The print decision of Kit/Debug.h as each build configuration compiles it,
# as DebugLevelAdmitted_<configuration> in the unit tests: the fixed print
# level of a configuration is pinned in the fast loop, not only by its
# fuzz replays.
include(${CMAKE_SOURCE_DIR}/cmake/PlatformConfigurations.cmake)
foreach(configuration ${SETTINGS_CONFIGURATIONS})
  string(MAKE_C_IDENTIFIER "${configuration}" name)
  add_library(debug_level_probe_${name} OBJECT ${CMAKE_SOURCE_DIR}/Tests/Common/DebugLevelProbe.cpp)
  target_link_libraries(debug_level_probe_${name} PRIVATE kit_headers)
  target_include_directories(debug_level_probe_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(debug_level_probe_${name} PRIVATE ${SETTINGS_CONFIGURATION_${configuration}}
    DEBUG_LEVEL_PROBE=DebugLevelAdmitted_${name})
  target_compile_options(debug_level_probe_${name} PRIVATE ${SETTINGS_WARNINGS})
  target_sources(unit-tests PRIVATE $<TARGET_OBJECTS:debug_level_probe_${name}>)
endforeach()

# Further host programs live in their own folders.
get_property(SETTINGS_DIRECTORY_OPTIONS DIRECTORY PROPERTY COMPILE_OPTIONS)
foreach(dir Tools Tests/CCaller Tests/Dist Tests/Fuzz Tests/Firmware Tests/Bench Tests/SecureBoot Tests/Image Tests/Layout
    Tests/Platform Tests/Scripts)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    # The fuzz targets and the image runner keep the build's optimisation.
    if(dir MATCHES "^Tests/(Fuzz|Image)$")
      set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${SETTINGS_DIRECTORY_OPTIONS})
    else()
      set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${SETTINGS_DIRECTORY_OPTIONS} ${SETTINGS_SUITE_OPTIONS})
    endif()
    add_subdirectory(${dir})
  endif()
endforeach()
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${SETTINGS_DIRECTORY_OPTIONS})
