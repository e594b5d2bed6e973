# SPDX-License-Identifier: BSD-2-Clause-Patent
# The build configurations a platform may ship. The driver's platform
# switches are build-time constants (PLATFORM_* compile definitions, see
# DebugChannels.h, ErrorStop.h and Kit/Debug.h); each configuration is the
# list of definitions it sets away from the shipped image's values, and the
# driver is compiled once per configuration, never switched at run time.
#
#   shipped    the image in build/efi/SettingsDxe.efi: no definition
#   uart-io    every channel on, the direct UART on I/O ports, the debug
#              tool supported without its DR2 mark, the fixed print level
#              admitting no error message
#   uart-mmio  every channel on, the direct UART memory-mapped, the port
#              redirect on another port, the debug tool switched off, the
#              print mask refusing error messages, the error stop off
#
# Together they take every switch to each of its forms at least once.
set(SETTINGS_CONFIGURATIONS shipped uart-io uart-mmio)
set(SETTINGS_CONFIGURATION_shipped "")
set(SETTINGS_CONFIGURATION_uart-io
  PLATFORM_PORT_REDIRECT_ENABLE=1
  PLATFORM_DIRECT_UART_ENABLE=1
  PLATFORM_DEBUG_TOOL_FORCE_ON=1
  PLATFORM_DEBUG_FIXED_PRINT_LEVEL=0x7FFFFFFFu)
set(SETTINGS_CONFIGURATION_uart-mmio
  PLATFORM_PORT_REDIRECT_ENABLE=1
  PLATFORM_PORT_REDIRECT_PORT=0x84
  PLATFORM_DIRECT_UART_ENABLE=1
  PLATFORM_DIRECT_UART_BASE=0xFEDC9000
  PLATFORM_DEBUG_TOOL_ENABLE=0
  PLATFORM_DEBUG_PRINT_ERROR_LEVEL=0x00000046u
  PLATFORM_ERROR_TRAP_ENABLE=0)

# settings_configuration_suffix(<configuration> <variable>)
#
# The suffix of a configuration's files and targets: none for the shipped
# image, "_<configuration>" for the others (fuzz-hob-list_uart-io,
# SettingsDxe_uart-io.efi).
function(settings_configuration_suffix configuration variable)
  if(configuration STREQUAL "shipped")
    set(${variable} "" PARENT_SCOPE)
  else()
    set(${variable} "_${configuration}" PARENT_SCOPE)
  endif()
endfunction()
