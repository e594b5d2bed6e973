// SPDX-License-Identifier: BSD-2-Clause-Patent
// What reading and writing the live variable share.
#pragma once

#include <sys/stat.h>

#include <string>

#include "FileIo.h"

namespace tool {

// All of the open file from where it stands, in as many reads as it takes;
// efivarfs answers every read from the firmware's current copy. False with
// Error set on a failed read or a file larger than any variable.
bool ReadAll(int Handle, Bytes &Data, int &Error);

// Whether the open file lies on an efivarfs mount.
bool OnEfivarfs(int Handle);
// A ToolError naming what stands at Path unless it is a regular file.
void CheckVariableFile(const std::string &Path, const struct stat &Info);

}  // namespace tool
