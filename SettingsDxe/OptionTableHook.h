// SPDX-License-Identifier: BSD-2-Clause-Patent
// Export of every option as an id/width/value table with the signature "$INV".
#ifndef SETTINGS_OPTION_TABLE_HOOK_H_
#define SETTINGS_OPTION_TABLE_HOOK_H_

#include "OptionCatalogue.h"

// TRUE when the table was written. A NULL BufferSize gives FALSE. A capacity
// below OPTION_TABLE_CAPACITY is raised to it and FALSE results with no byte
// of Buffer written, whether or not Buffer is NULL (a size query). A NULL
// Buffer with a capacity large enough gives FALSE and the capacity stays.
BOOLEAN BuildOptionTable(const SETTINGS_RECORD *Settings, UINT8 *Buffer, UINT32 *BufferSize);

#endif
