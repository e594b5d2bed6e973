// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Layout checks for the public records, holding in C99 and in C++ whatever
 * toolkit supplies the standard UEFI type names.
 */
#ifndef SETTINGS_LAYOUT_H_
#define SETTINGS_LAYOUT_H_

#include <stddef.h>

#define SETTINGS_CONCAT_(A, B) A##B
#define SETTINGS_CONCAT(A, B) SETTINGS_CONCAT_(A, B)
#ifdef __cplusplus
#define SETTINGS_STATIC_ASSERT(Cond, Name) static_assert((Cond), #Name)
#else
#define SETTINGS_STATIC_ASSERT(Cond, Name) typedef char SETTINGS_CONCAT(SettingsAssert_, Name)[(Cond) ? 1 : -1]
#endif

#endif
