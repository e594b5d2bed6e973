// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's one settings record: defaults, loading from the setup
// variable, merge onto fresh defaults, and the stamp with the board override.
// Consumes: runtime services GetVariable. Produces: the record.
#ifndef SETTINGS_RECORD_OPS_H_
#define SETTINGS_RECORD_OPS_H_

#include "Kit/Uefi.h"
#include "SettingsRecord.h"

// Offsets 8-31, option 238 and the tail are left as they are.
VOID WriteSettingsDefaults(SETTINGS_RECORD *Record);

// Used length, then the board override of option 238, then the stamp id.
VOID StampSettingsRecord(SETTINGS_RECORD *Record);

// Fills a freshly allocated, zero-filled record from the stored variable or
// from the defaults. Cannot fail; every path ends complete and stamped, and
// the variable store is never written.
VOID LoadSettingsRecord(SETTINGS_RECORD *Record);

// The default image, offsets 32 to 638 (the byte of option 238 is unused).
extern const UINT8 mSettingsDefaultImage[SETTINGS_USED_LENGTH - SETTINGS_HEADER_SIZE];

#endif
