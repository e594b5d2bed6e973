# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver's modules, one target each. A module exports only its own
# header folder and links only the modules its sources include, so driver
# code finds no header outside its layers: not the simulator, not the tests,
# not a library it does not name.
#
#   settings_public  Include/                       the public records
#   kit_headers      Kit/Include/                   the platform layer's headers
#   kit              Kit/Common/*.cpp               lists, HOBs, memory, debug print, 16550
#   error_stop       Library/ErrorStop/             error stop, width access, delay
#   heap_list        Library/HeapList/              the shared buffer list
#   debug_channels   Library/DebugChannels/         the debug output channels
#   board_gpio       Library/BoardGpio/             the board override
#   settings_dxe     SettingsDxe/                   the driver itself
#
# The processor facade (Kit/Cpu.h) has its backend chosen at link time: kit
# names it as a link-only dependency, so its include folders never reach
# driver code.

if(NOT TARGET settings_public)
  add_library(settings_public INTERFACE)
  target_include_directories(settings_public INTERFACE ${CMAKE_SOURCE_DIR}/Include)
  add_library(kit_headers INTERFACE)
  target_include_directories(kit_headers INTERFACE ${CMAKE_SOURCE_DIR}/Kit/Include)
endif()

# The modules in the order their objects go into the image.
set(SETTINGS_DRIVER_MODULES kit board_gpio heap_list debug_channels error_stop settings_dxe)

# settings_driver_modules(<suffix> <STATIC|OBJECT> <backend>
#                         [OPTIONS <option>...] [DEFINITIONS <definition>...])
#
# Makes the targets above, each named with <suffix> appended; <backend> is
# the target that implements the processor facade for this build.
function(settings_driver_modules suffix kind backend)
  cmake_parse_arguments(PARSE_ARGV 3 MOD "" "" "OPTIONS;DEFINITIONS")

  function(_settings_module name folder)
    cmake_parse_arguments(PARSE_ARGV 2 ONE "" "EXPORT" "PUBLIC;PRIVATE")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    add_library(${name}${suffix} ${kind} ${sources})
    target_include_directories(${name}${suffix} PUBLIC ${CMAKE_SOURCE_DIR}/${ONE_EXPORT})
    target_compile_options(${name}${suffix} PRIVATE ${MOD_OPTIONS})
    target_compile_definitions(${name}${suffix} PUBLIC ${MOD_DEFINITIONS})
    foreach(scope PUBLIC PRIVATE)
      foreach(dep ${ONE_${scope}})
        if(TARGET ${dep}${suffix})
          set(dep ${dep}${suffix})
        endif()
        target_link_libraries(${name}${suffix} ${scope} ${dep})
      endforeach()
    endforeach()
  endfunction()

  _settings_module(kit Kit/Common EXPORT Kit/Include PUBLIC kit_headers)
  set_property(TARGET kit${suffix} APPEND PROPERTY INTERFACE_LINK_LIBRARIES $<LINK_ONLY:${backend}>)
  _settings_module(error_stop Library/ErrorStop EXPORT Library/ErrorStop/Include PUBLIC kit)
  _settings_module(heap_list Library/HeapList EXPORT Library/HeapList/Include
    PUBLIC kit settings_public PRIVATE error_stop)
  _settings_module(debug_channels Library/DebugChannels EXPORT Library/DebugChannels/Include
    PUBLIC kit PRIVATE settings_public error_stop heap_list)
  _settings_module(board_gpio Library/BoardGpio EXPORT Library/BoardGpio/Include PUBLIC kit settings_public)
  _settings_module(settings_dxe SettingsDxe EXPORT SettingsDxe
    PUBLIC kit settings_public PRIVATE heap_list debug_channels board_gpio)
endfunction()
