// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files the build hands a test program as paths relative to the folder the
// program itself lands in (cmake/Host.cmake, settings_program_path): no
// compile flag holds where the tree was checked out, so that every clone
// compiles the same object files, and a compiler cache serves them all.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace test_paths {

// Relative, from the running program's folder; an absolute path as it is.
inline std::string FromProgram(const std::string &Relative) {
  const std::filesystem::path Given(Relative);
  if (Given.is_absolute()) {
    return Given.string();
  }
  std::error_code Error;
  const std::filesystem::path Program = std::filesystem::read_symlink("/proc/self/exe", Error);
  return Error ? Given.string() : (Program.parent_path() / Given).lexically_normal().string();
}

}  // namespace test_paths
