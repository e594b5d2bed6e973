// SPDX-License-Identifier: BSD-2-Clause-Patent
// What reading and writing the live variable share.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tool {

// Whether the open file lies on an efivarfs mount.
bool OnEfivarfs(int Handle);
// A ToolError naming what stands at Path unless it is a regular file.
void CheckVariableFile(const std::string &Path, const struct stat &Info);

}  // namespace tool
