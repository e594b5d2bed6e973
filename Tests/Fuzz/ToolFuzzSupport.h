// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the fuzz targets of settings-tool check of every text the tool
// makes: a refusal of its own, and nothing a terminal would act on.
#pragma once

#include <string>

#include "FileIo.h"
#include "FuzzSupport.h"

namespace fuzz {

// No control character but the line end.
inline bool NoControlCharacters(const std::string &Text) {
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if ((Byte < 0x20 && C != '\n') || Byte == 0x7F) {
      return false;
    }
  }
  return true;
}

// A refusal as the tool makes it: bad input, naming Name first.
inline void CheckRefusal(const tool::ToolError &Error, const std::string &Name) {
  const std::string Message = Error.what();
  FUZZ_CHECK(Error.Code == tool::kExitBadInput, "exit status %d", Error.Code);
  FUZZ_CHECK(Message.rfind(Name + ": ", 0) == 0, "%.200s", Message.c_str());
  FUZZ_CHECK(NoControlCharacters(Message), "%.200s", Message.c_str());
  FUZZ_CHECK(Message.size() < 8192, "%zu bytes", Message.size());
}

}  // namespace fuzz
