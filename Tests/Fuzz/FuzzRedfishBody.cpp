// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-tool's reader of Redfish settings bodies, on any text: the
// parser, the registry checks and every message it builds.
//
// Invariants: the reader either returns changes or refuses the body with
// the tool's own error, never another exception; every change names a
// field of the registry once, with a value within the field's width; a
// refusal names the body, says that nothing was written, and carries no
// control character and no more than a few kilobytes, whatever the body
// holds.
#include <set>
#include <string>

#include "Redfish.h"
#include "ToolFuzzSupport.h"

namespace {

constexpr const char *kBody = "body.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  std::vector<tool::FieldChange> Changes;
  try {
    Changes = tool::ParseRedfishBody(Text, kBody);
  } catch (const tool::ToolError &Error) {
    fuzz::CheckRefusal(Error, kBody);
    FUZZ_CHECK(std::string(Error.what()).find("nothing written") != std::string::npos, "%.200s", Error.what());
    return 0;
  } catch (const std::exception &Error) {
    FUZZ_CHECK(false, "another exception: %.200s", Error.what());
  }
  std::set<std::string> Named;
  for (const tool::FieldChange &Change : Changes) {
    FUZZ_CHECK(Change.Field != nullptr);
    FUZZ_CHECK(tool::FindRecordField(Change.Field->Name) == Change.Field, "%s", Change.Field->Name.c_str());
    FUZZ_CHECK(Change.Value <= Change.Field->MaxValue(), "%s", Change.Field->Name.c_str());
    FUZZ_CHECK(Named.insert(Change.Field->Name).second, "%s twice", Change.Field->Name.c_str());
  }
  return 0;
}
