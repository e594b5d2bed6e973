// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the platform values that the Python checks need (GUIDs and the
// settings variable's name) as JSON, from the one copy the simulator and
// the C++ tests share, so that the boot package never types them again.
// scripts/generate keeps Tests/Common/boots/platform_values.json as this
// writes it.
#include <cstdio>

#include "Simulator/Platform/PlatformValues.h"

namespace {

struct Named {
  const char *Name;
  const EFI_GUID &Guid;
};
const Named kGuids[] = {
    {"hob_list", platform::kHobListGuid},
    {"pcd_protocol", platform::kPcdProtocolGuid},
    {"debug_print_protocol", platform::kDebugPrintProtocolGuid},
    {"loaded_image_protocol", platform::kLoadedImageProtocolGuid},
    {"loaded_image_device_path_protocol", platform::kLoadedImageDevicePathProtocolGuid},
    {"device_path_protocol", platform::kDevicePathProtocolGuid},
    {"simple_file_system_protocol", platform::kSimpleFileSystemProtocolGuid},
    {"firmware_volume2_protocol", platform::kFirmwareVolume2ProtocolGuid},
    {"global_variable", platform::kGlobalVariableGuid},
    {"image_security_database", platform::kImageSecurityDatabaseGuid},
    {"settings_variable", platform::kSettingsVariableGuid},
    {"settings_hook_protocol", platform::kSettingsHookProtocolGuid},
    {"heap_list_protocol", platform::kHeapListProtocolGuid},
    {"heap_buffer_hob", platform::kHeapBufferHobGuid},
    {"driver_file", platform::kDriverFileGuid},
};

}  // namespace

int main() {
  std::printf(
      "{\n  \"about\": \"Written by write-platform-values from Simulator/Platform/PlatformValues.h "
      "(make generate); do not edit.\",\n");
  std::printf("  \"settings_variable_name\": \"");
  for (const CHAR16 *Char = platform::kSettingsVariableName; *Char != 0; ++Char) {
    std::putchar(static_cast<char>(*Char));
  }
  std::printf("\",\n  \"guids\": {\n");
  const size_t Count = sizeof(kGuids) / sizeof(kGuids[0]);
  for (size_t Index = 0; Index < Count; ++Index) {
    const EFI_GUID &G = kGuids[Index].Guid;
    std::printf("    \"%s\": \"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\"%s\n", kGuids[Index].Name,
                static_cast<unsigned>(G.Data1), G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3],
                G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7], Index + 1 < Count ? "," : "");
  }
  std::printf("  }\n}\n");
  return 0;
}
