# SPDX-License-Identifier: BSD-2-Clause-Patent
# Cross build of the PE32+ images: clang for the Microsoft x64 target, linked
# by lld-link directly. No libraries of any kind, no C runtime.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SETTINGS_EFI_TARGET x86_64-unknown-windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SETTINGS_EFI_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${SETTINGS_EFI_TARGET})
# CMake passes the target above only for clang in its GNU form; for a
# Microsoft-like target it drops it, so it goes into the base flags as well.
set(CMAKE_C_FLAGS_INIT "--target=${SETTINGS_EFI_TARGET}")
set(CMAKE_CXX_FLAGS_INIT "--target=${SETTINGS_EFI_TARGET}")

# Nothing can be linked before the image rules exist: probe by compiling only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Tells the top-level list to make the images instead of the host build.
set(SETTINGS_EFI_IMAGE ON CACHE BOOL "" FORCE)
find_program(SETTINGS_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
