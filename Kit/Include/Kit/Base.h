// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Base types of the platform layer, written from the UEFI standard's list of
 * common data types. Plain C99 that C++ also takes, so that the public
 * headers in Include/ can be compiled by firmware modules written in C.
 */
#ifndef KIT_BASE_H_
#define KIT_BASE_H_

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef char CHAR8;
#ifdef __cplusplus
typedef char16_t CHAR16;
#else
typedef uint16_t CHAR16;
#endif
/* BOOLEAN is one byte on every firmware interface, never a C++ bool. */
typedef uint8_t BOOLEAN;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#ifndef NULL
#define NULL 0
#endif

/* Every function called through a pointer uses the Microsoft x64 convention,
 * in the image and in host builds alike. */
#define EFIAPI __attribute__((ms_abi))

#define IN
#define OUT
#define OPTIONAL
#define CONST const

/* Layout checks that hold in C99 and in C++. */
#ifdef __cplusplus
#define KIT_STATIC_ASSERT(Cond, Name) static_assert((Cond), #Name)
#else
#define KIT_STATIC_ASSERT(Cond, Name) typedef char KitAssert_##Name[(Cond) ? 1 : -1]
#endif

#ifdef __cplusplus
#define KIT_EXTERN_C_BEGIN extern "C" {
#define KIT_EXTERN_C_END }
#else
#define KIT_EXTERN_C_BEGIN
#define KIT_EXTERN_C_END
#endif

/*
 * Marks a mutable module global. Host builds define it to place every such
 * global in one section, so that a test can put the module back into the
 * state a first load sees; the image needs nothing.
 */
#ifndef MODULE_STATE
#define MODULE_STATE
#endif

#endif
