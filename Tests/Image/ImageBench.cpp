// SPDX-License-Identifier: BSD-2-Clause-Patent
// Instructions the shipped image executes for each measured operation, on
// the same scenarios as the host bench (Tests/Bench): counted by the image
// runner inside the image's own code, firmware services and devices not
// included. Prints one JSON object for run_bench.py.
//
//   image-bench <SettingsDxe.efi>
#include <sys/mman.h>

#include <cinttypes>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tests/Bench/LoadScenarios.h"
#include "Tests/Common/ImageRunner/ImageRunner.h"

namespace {

constexpr UINT64 kUnknownHookId = 0x12345678;
constexpr UINT64 kFamilyHookId = HOOK_ID_FAMILY_TOKENS;
constexpr UINT64 kOptionTableHookId = HOOK_ID_OPTION_TABLE;
constexpr size_t kTableBytes = OPTION_TABLE_WRITTEN_SIZE;
constexpr size_t kTableCapacity = OPTION_TABLE_CAPACITY;
// The export lists every option once: 440 one-byte, 9 two-byte and 37
// four-byte options.
constexpr unsigned kExportedOptions = 440 + 9 + 37;

struct Platform {
  sim::Machine Machine;
  sim::Firmware Firmware;
  std::shared_ptr<sim::SuperIo> Controller;
  image::ImageRunner Runner;

  Platform(const bench::LoadScenario &Scenario, const std::vector<uint8_t> &File) : Runner(File) {
    Machine.MakeCurrent();
    Firmware.MakeCurrent();
    Machine.Tracing = false;
    Controller = bench::Prepare(Scenario, Machine, Firmware);
  }
  EFI_STATUS Load() {
    return static_cast<EFI_STATUS>(Runner.Call(
        Runner.EntryPoint(),
        {reinterpret_cast<uint64_t>(Firmware.ImageHandle()), reinterpret_cast<uint64_t>(Firmware.SystemTable())}));
  }
  SETTINGS_HOOK_PROTOCOL *Hook() const {
    return static_cast<SETTINGS_HOOK_PROTOCOL *>(Firmware.Find(bench::kHookGuid));
  }
};

struct Figure {
  std::string Name;
  bool Ok = false;
  uint64_t Instructions = 0;
  uint64_t HostCalls = 0;
  uint64_t RepeatRounds = 0;
};

bool HasFormat(const sim::Firmware &F, const char *Prefix) {
  for (const sim::DebugMessage &M : F.Messages) {
    if (M.Format.rfind(Prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

Figure MeasureLoad(const std::vector<uint8_t> &File, bool Merge) {
  Platform P(bench::kLoadScenarios[Merge ? 1 : 0], File);
  const EFI_STATUS Status = P.Load();
  Figure F{Merge ? "load_merge" : "load_absent"};
  F.Ok = Status == EFI_SUCCESS && P.Hook() != nullptr &&
         HasFormat(P.Firmware, Merge ? "Found QZB Variable" : "No QZB Variable");
  F.Instructions = P.Runner.Instructions();
  F.HostCalls = P.Runner.HostCalls();
  F.RepeatRounds = P.Runner.RepeatRounds();
  return F;
}

Figure MeasureHook(const std::vector<uint8_t> &File, const char *Name, UINT64 HookId) {
  Platform P(bench::kLoadScenarios[0], File);
  Figure F{Name};
  if (P.Load() != EFI_SUCCESS || P.Hook() == nullptr) {
    return F;
  }
  // The caller's buffer in its own mapping, above the heap that pool comes
  // from: the export's copies check for overlap, and take the same branch on
  // every run only if the buffer always lies on the same side of the record.
  void *Mapping = mmap(nullptr, kTableCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapping == MAP_FAILED) {
    return F;
  }
  std::unique_ptr<void, std::function<void(void *)>> Unmap(Mapping, [](void *M) { munmap(M, kTableCapacity); });
  uint8_t *Buffer = static_cast<uint8_t *>(Mapping);
  UINT32 Capacity = kTableCapacity;
  OPTION_TABLE_REQUEST Request = {Buffer, &Capacity};
  HOOK_DATA Data = {0, &Request};
  const size_t PcdBefore = P.Firmware.PcdCalls.size();
  const uint64_t Before = P.Runner.Instructions();
  const uint64_t CallsBefore = P.Runner.HostCalls();
  const uint64_t RoundsBefore = P.Runner.RepeatRounds();
  // A host call of the interface's pointer: the runner takes it into the image.
  const EFI_STATUS Status = P.Hook()->InvokeHook(P.Hook(), &Data, HookId);
  F.Instructions = P.Runner.Instructions() - Before;
  F.HostCalls = P.Runner.HostCalls() - CallsBefore;
  F.RepeatRounds = P.Runner.RepeatRounds() - RoundsBefore;
  const size_t PcdCalls = P.Firmware.PcdCalls.size() - PcdBefore;
  const bool Table =
      std::memcmp(Buffer, "$INV", 4) == 0 && Buffer[kTableBytes - 2] == 0xFF && Buffer[kTableBytes - 1] == 0xFF;
  if (HookId == kUnknownHookId) {
    F.Ok = Status == EFI_SUCCESS && PcdCalls == 0 && Buffer[0] == 0;
  } else if (HookId == kFamilyHookId) {
    F.Ok = Status == EFI_SUCCESS && PcdCalls == 8 && !Table;
  } else {
    F.Ok = Status == EFI_SUCCESS && Table && PcdCalls == 0;
  }
  return F;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image-bench <SettingsDxe.efi>\n");
    return 2;
  }
  try {
    const std::vector<uint8_t> File = image::ReadImageFile(argv[1]);
    const std::vector<Figure> Figures = {
        MeasureLoad(File, false),
        MeasureLoad(File, true),
        MeasureHook(File, "dispatch_nothing", kUnknownHookId),
        MeasureHook(File, "family_hook", kFamilyHookId),
        MeasureHook(File, "option_table", kOptionTableHookId),
    };
    std::printf("{\"exported_options\": %u, \"operations\": [", kExportedOptions);
    for (size_t I = 0; I < Figures.size(); ++I) {
      const Figure &F = Figures[I];
      std::printf("%s{\"name\": \"%s\", \"ok\": %s, \"instructions\": %" PRIu64 ", \"host_calls\": %" PRIu64
                  ", \"repeat_rounds\": %" PRIu64 "}",
                  I ? ", " : "", F.Name.c_str(), F.Ok ? "true" : "false", F.Instructions, F.HostCalls, F.RepeatRounds);
    }
    std::printf("]}\n");
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "image-bench: %s\n", Error.what());
    return 1;
  }
  return 0;
}
