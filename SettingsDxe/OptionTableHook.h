// Export of every option as an id/width/value table with the signature "$INV".
#ifndef SETTINGS_OPTION_TABLE_HOOK_H_
#define SETTINGS_OPTION_TABLE_HOOK_H_

#include "OptionCatalogue.h"

extern const OPTION_ID_MAP_LIST<OPTION_WIDTH_8> mOptionIdMap8;
extern const OPTION_ID_MAP_LIST<OPTION_WIDTH_16> mOptionIdMap16;
extern const OPTION_ID_MAP_LIST<OPTION_WIDTH_32> mOptionIdMap32;
extern const OPTION_ID_MAP_LIST<OPTION_WIDTH_64> mOptionIdMap64;

// TRUE when the table was written. A capacity below OPTION_TABLE_CAPACITY is
// raised to it and FALSE results with no byte of Buffer written; so does a
// NULL Buffer or BufferSize, which also leaves the capacity alone.
BOOLEAN BuildOptionTable(const SETTINGS_RECORD *Settings, UINT8 *Buffer, UINT32 *BufferSize);

#endif
