// SPDX-License-Identifier: BSD-2-Clause-Patent
// The cost bench behind run_bench.py. Subcommands, each printing one JSON object:
//
//   regions         runs every measured operation once, each inside its own
//                   BenchRegion* function, after one unmeasured run of the
//                   same operation; callgrind counts only those functions
//                   (--toggle-collect=BenchRegion*). Prints what each region
//                   did, so that a count never stands for a failed call.
//   counts          port, memory-mapped and pool use of one load per scenario,
//                   from the simulator's trace, beside the prescribed figures.
//   image <path>    the PE32+ image's file size and sections.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HookDispatch.h"
#include "SettingsDriver.h"
#include "Tests/Bench/Budgets.h"
#include "Tests/Bench/LoadScenarios.h"
#include "Tests/Common/PeImage.h"

namespace {

// Copies and calls go through volatile pointers, so that the compiler can
// neither drop nor shorten them.
void *(*volatile gCopy)(void *, const void *, size_t) = std::memcpy;
// Both copy regions share these two buffers, so each has to hold the longer of the two lengths,
// SETTINGS_RECORD_SIZE and OPTION_TABLE_WRITTEN_SIZE.
uint8_t gCopyTo[OPTION_TABLE_WRITTEN_SIZE];
uint8_t gCopyFrom[OPTION_TABLE_WRITTEN_SIZE];

VOID EFIAPI EmptyHandler() {}
VOID(EFIAPI *volatile gEmptyHandler)() = EmptyHandler;

// Has to match no hook the driver handles. RunHook checks that by finding no PCD calls and an
// untouched buffer after the dispatch.
constexpr UINT64 kUnknownHookId = 0x12345678;

}  // namespace

// Each region is a function of its own, never inlined or merged, so that
// callgrind can count it alone.
#if defined(__clang__)
#define BENCH_REGION extern "C" __attribute__((noinline, used))
#else
// The C linkage keeps the names unmangled, so that the pattern BenchRegion* finds them. GCC needs
// noipa as well, since noinline alone still lets it fold functions with identical bodies into one.
#define BENCH_REGION extern "C" __attribute__((noinline, noipa, used))
#endif

// The two load regions have the same body; which path the driver takes depends on the scenario the
// caller prepared in F. They stay separate so that each path gets a count under its own name.
BENCH_REGION EFI_STATUS BenchRegionLoadAbsent(sim::Firmware *F) { return bench::Load(*F); }
BENCH_REGION EFI_STATUS BenchRegionLoadMerge(sim::Firmware *F) { return bench::Load(*F); }
BENCH_REGION void BenchRegionCopyRecord() { gCopy(gCopyTo, gCopyFrom, SETTINGS_RECORD_SIZE); }
BENCH_REGION EFI_STATUS BenchRegionDispatchNothing(SETTINGS_HOOK_PROTOCOL *P, HOOK_DATA *D) {
  return P->InvokeHook(P, D, kUnknownHookId);
}
BENCH_REGION EFI_STATUS BenchRegionFamilyHook(SETTINGS_HOOK_PROTOCOL *P, HOOK_DATA *D) {
  return P->InvokeHook(P, D, HOOK_ID_FAMILY_TOKENS);
}
BENCH_REGION EFI_STATUS BenchRegionOptionTable(SETTINGS_HOOK_PROTOCOL *P, HOOK_DATA *D) {
  return P->InvokeHook(P, D, HOOK_ID_OPTION_TABLE);
}
BENCH_REGION void BenchRegionCopyTable() { gCopy(gCopyTo, gCopyFrom, OPTION_TABLE_WRITTEN_SIZE); }
BENCH_REGION void BenchRegionEmptyCall() { gEmptyHandler(); }

namespace {

// One fresh platform per measured operation: every run starts as a first
// load of the image does.
struct Platform {
  sim::Machine Machine;
  sim::Firmware Firmware;
  std::shared_ptr<sim::SuperIo> Controller;

  explicit Platform(const bench::LoadScenario &Scenario) {
    // Module state outlives a Platform, so it is reset before the new machine and firmware become
    // current and the scenario is prepared on them.
    sim::ResetModuleState();
    Machine.MakeCurrent();
    Firmware.MakeCurrent();
    // The trace is the simulator's bookkeeping, not part of any access.
    Machine.Tracing = false;
    // Held as a member so that the controller lives as long as the machine it was prepared for.
    Controller = bench::Prepare(Scenario, Machine, Firmware);
  }
  // Null when the load installed no hook protocol; callers test for that before they use the
  // result.
  SETTINGS_HOOK_PROTOCOL *Hook() const {
    return static_cast<SETTINGS_HOOK_PROTOCOL *>(Firmware.Find(bench::kHookGuid));
  }
};

// These two depend on the order of kLoadScenarios: absent first, merge second. If the entries were
// swapped, RunLoad would miss the message it expects and report the region as not ok.
const bench::LoadScenario &AbsentScenario() { return bench::kLoadScenarios[0]; }
const bench::LoadScenario &MergeScenario() { return bench::kLoadScenarios[1]; }

// With a start position of 0, rfind can match only at the very beginning, which makes this a
// prefix test on the message's format.
bool HasFormat(const sim::Firmware &F, const char *Prefix) {
  for (const sim::DebugMessage &M : F.Messages) {
    if (M.Format.rfind(Prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

struct Outcome {
  std::string Name;
  std::string Function;  // the region that counts it
  bool Ok;
  std::string Detail;
};

// The platform is built before the region is entered, so its set-up is not counted. An unmeasured
// run calls bench::Load directly and stays outside the counted functions.
Outcome RunLoad(bool Measured, bool Merge) {
  Platform P(Merge ? MergeScenario() : AbsentScenario());
  EFI_STATUS Status = Measured ? (Merge ? BenchRegionLoadMerge(&P.Firmware) : BenchRegionLoadAbsent(&P.Firmware))
                               : bench::Load(P.Firmware);
  // A status and an installed protocol do not tell which path ran, so the driver's own debug
  // message decides. These prefixes must stay in step with the driver's message texts.
  const bool PathSeen = HasFormat(P.Firmware, Merge ? "Found QZB Variable" : "No QZB Variable");
  const bool Ok = Status == EFI_SUCCESS && P.Hook() != nullptr && PathSeen;
  return {Merge ? "load_merge" : "load_absent", Merge ? "BenchRegionLoadMerge" : "BenchRegionLoadAbsent", Ok,
          Ok ? "hook installed" : "load did not take its path"};
}

Outcome RunCopy(bool Measured, bool Table) {
  // Source and destination are given different contents before each run, so a result left by an
  // earlier copy cannot pass the check below.
  std::memset(gCopyFrom, 0x5A, sizeof(gCopyFrom));
  std::memset(gCopyTo, 0, sizeof(gCopyTo));
  if (Measured) {
    Table ? BenchRegionCopyTable() : BenchRegionCopyRecord();
  } else {
    gCopy(gCopyTo, gCopyFrom, Table ? OPTION_TABLE_WRITTEN_SIZE : SETTINGS_RECORD_SIZE);
  }
  const size_t Length = Table ? OPTION_TABLE_WRITTEN_SIZE : SETTINGS_RECORD_SIZE;
  // The last byte was 0 before the copy, so finding 0x5A there shows that the copy reached its
  // full length.
  const bool Ok = gCopyTo[Length - 1] == 0x5A;
  return {Table ? "copy_table" : "copy_record", Table ? "BenchRegionCopyTable" : "BenchRegionCopyRecord", Ok,
          std::to_string(Length) + " bytes"};
}

// An empty call leaves nothing to observe, so its outcome is reported as ok unconditionally.
Outcome RunEmptyCall(bool Measured) {
  Measured ? BenchRegionEmptyCall() : gEmptyHandler();
  return {"empty_call", "BenchRegionEmptyCall", true, "through a function pointer"};
}

enum class HookKind { Nothing, Family, Table };

// Loads the driver on a fresh platform and then invokes one hook. The load stays outside the
// region, so the count covers the dispatch and its handler but not the installation.
Outcome RunHook(bool Measured, HookKind Kind) {
  Platform P(AbsentScenario());
  bench::Load(P.Firmware);
  SETTINGS_HOOK_PROTOCOL *Hook = P.Hook();
  if (Hook == nullptr) {
    return {"hook", "", false, "no hook protocol after the load"};
  }
  // Starts out zeroed, so the table marks tested below can only come from the handler.
  std::vector<uint8_t> Buffer(OPTION_TABLE_CAPACITY, 0);
  UINT32 Capacity = OPTION_TABLE_CAPACITY;
  OPTION_TABLE_REQUEST Request = {Buffer.data(), &Capacity};
  HOOK_DATA Data = {0, &Request};
  // The call log also holds what the load itself did; the difference taken after the hook leaves
  // only the hook's own calls.
  const size_t PcdBefore = P.Firmware.PcdCalls.size();

  EFI_STATUS Status = EFI_SUCCESS;
  switch (Kind) {
    case HookKind::Nothing:
      Status = Measured ? BenchRegionDispatchNothing(Hook, &Data) : Hook->InvokeHook(Hook, &Data, kUnknownHookId);
      break;
    case HookKind::Family:
      Status = Measured ? BenchRegionFamilyHook(Hook, &Data) : Hook->InvokeHook(Hook, &Data, HOOK_ID_FAMILY_TOKENS);
      break;
    case HookKind::Table:
      Status = Measured ? BenchRegionOptionTable(Hook, &Data) : Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
      break;
  }
  const size_t PcdCalls = P.Firmware.PcdCalls.size() - PcdBefore;
  // Tests both ends of the table: the four signature bytes at the start and the two 0xFF bytes
  // that close the written length. A table cut short would fail the second part.
  const bool TableWritten = std::memcmp(Buffer.data(), "$INV", 4) == 0 &&
                            Buffer[OPTION_TABLE_WRITTEN_SIZE - 2] == 0xFF &&
                            Buffer[OPTION_TABLE_WRITTEN_SIZE - 1] == 0xFF;
  // Each case also checks that the other handlers' effects are missing: the family hook must leave
  // no table, and the table hook must make no PCD call.
  switch (Kind) {
    case HookKind::Nothing:
      return {"dispatch_nothing", "BenchRegionDispatchNothing",
              Status == EFI_SUCCESS && PcdCalls == 0 && Buffer[0] == 0, "no handler ran"};
    case HookKind::Family:
      // Four tokens, each read and written back.
      return {"family_hook", "BenchRegionFamilyHook", Status == EFI_SUCCESS && PcdCalls == 8 && !TableWritten,
              std::to_string(PcdCalls) + " token calls"};
    case HookKind::Table:
      return {"option_table", "BenchRegionOptionTable", Status == EFI_SUCCESS && TableWritten && PcdCalls == 0,
              std::to_string(OPTION_TABLE_WRITTEN_SIZE) + " bytes written"};
  }
  // Reached only if Kind holds none of the enumerators.
  return {"hook", "", false, ""};
}

// A braced list is evaluated from left to right, so this is both the order of the runs and the
// order of the JSON entries. Both passes share the list, so no operation is measured without its
// unmeasured run.
std::vector<Outcome> RunAll(bool Measured) {
  return {
      RunLoad(Measured, false),
      RunLoad(Measured, true),
      RunCopy(Measured, false),
      RunHook(Measured, HookKind::Nothing),
      RunHook(Measured, HookKind::Family),
      RunHook(Measured, HookKind::Table),
      RunCopy(Measured, true),
      RunEmptyCall(Measured),
  };
}

// Escapes only quotes and backslashes, so a\b comes out as "a\\b". The text must hold no control
// characters, which JSON would also want escaped.
std::string Quoted(const std::string &Text) {
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\') {
      Out.push_back('\\');
    }
    Out.push_back(C);
  }
  return Out + "\"";
}

int Regions() {
  // The first run settles everything that happens once per process (lazy
  // symbol binding, first-use allocations in the simulator); the second is
  // the one counted.
  RunAll(false);
  // Only this pass is reported; the outcomes of the first are dropped.
  const std::vector<Outcome> Results = RunAll(true);
  bool AllOk = true;
  std::printf("{\"regions\": [");
  for (size_t I = 0; I < Results.size(); ++I) {
    const Outcome &R = Results[I];
    AllOk = AllOk && R.Ok;
    std::printf("%s{\"name\": %s, \"function\": %s, \"ok\": %s, \"detail\": %s}", I ? ", " : "", Quoted(R.Name).c_str(),
                Quoted(R.Function).c_str(), R.Ok ? "true" : "false", Quoted(R.Detail).c_str());
  }
  std::printf("]}\n");
  // The JSON is printed in full even when a region failed, and the exit code reports the failure
  // as well.
  return AllOk ? 0 : 1;
}

// A load's status is printed as data and does not affect the exit code, so the reader of the JSON
// has to judge it.
int Counts() {
  std::printf("{\"budgets\": {\"image_bytes\": %" PRIu64 ", \"image_aim_bytes\": %" PRIu64
              ", \"stack_frame_bytes\": %" PRIu64
              ", \"load_ports\": %u, \"load_mmio\": %u, "
              "\"bridge_read_ports\": %u, \"board_override_bridge_reads\": %u},\n",
              budget::kImageBytes, budget::kImageAimBytes, budget::kStackFrameBytes, budget::kLoadPortAccesses,
              budget::kLoadMmioAccesses, budget::kBridgeReadAccesses, budget::kBoardOverrideBridgeReads);
  std::printf(" \"loads\": [");
  bool First = true;
  for (const bench::LoadScenario &S : bench::kLoadScenarios) {
    sim::ResetModuleState();
    // Unlike Platform, this leaves the machine's tracing as it is, because bench::Count works from
    // the trace.
    sim::Machine M;
    sim::Firmware F;
    M.MakeCurrent();
    F.MakeCurrent();
    // Not used again by name, but it keeps the controller alive through the load and the count.
    auto Controller = bench::Prepare(S, M, F);
    const EFI_STATUS Status = bench::Load(F);
    const bench::LoadCounts C = bench::Count(M, F);
    // The prescribed port figure belongs to the scenario, while the memory-mapped one is the same
    // budget for all of them.
    std::printf("%s\n  {\"name\": %s, \"status\": %" PRIu64
                ", \"ports\": %u, \"superio_ports\": %u, "
                "\"post_port_writes\": %u, \"other_ports\": %u, \"mmio\": %u, \"trap_writes\": %u, "
                "\"prescribed_ports\": %u, \"prescribed_mmio\": %u, \"allocations\": %zu, \"pool_bytes\": %" PRIu64
                ", \"boot_pool_bytes\": %" PRIu64 "}",
                First ? "" : ",", Quoted(S.Name).c_str(), static_cast<uint64_t>(Status), C.Ports, C.SuperIoPorts,
                C.PostPortWrites, C.OtherPorts, C.Mmio, C.TrapWrites, S.PrescribedPorts, budget::kLoadMmioAccesses,
                C.Allocations, C.PoolBytes, F.PoolBytes(platform::kBootServicesData));
    First = false;
  }
  std::printf("\n ]}\n");
  return 0;
}

// Both failures go to stderr before anything is printed, so stdout carries either a complete
// object or nothing.
int Image(const char *Path) {
  const std::optional<std::vector<uint8_t>> Bytes = pe::ReadFile(Path);
  if (!Bytes) {
    std::fprintf(stderr, "settings-bench: cannot read %s\n", Path);
    return 1;
  }
  pe::Image Img;
  std::string Error;
  if (!pe::Parse(*Bytes, Img, Error)) {
    std::fprintf(stderr, "settings-bench: %s: %s\n", Path, Error.c_str());
    return 1;
  }
  std::printf("{\"file_bytes\": %" PRIu64 ", \"image_bytes\": %u, \"header_bytes\": %u, \"sections\": [", Img.FileSize,
              Img.SizeOfImage, Img.SizeOfHeaders);
  for (size_t I = 0; I < Img.Sections.size(); ++I) {
    const pe::Section &S = Img.Sections[I];
    // The virtual size is what the section takes in memory and the raw size what it takes in the
    // file; they can differ through file alignment or zero-filled data.
    std::printf("%s{\"name\": %s, \"virtual\": %u, \"raw\": %u}", I ? ", " : "", Quoted(S.Name).c_str(), S.VirtualSize,
                S.RawSize);
  }
  std::printf("]}\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Without an argument the command is empty and falls through to the usage text. So does a known
  // command with the wrong number of arguments; exit code 2 keeps this apart from a failed run.
  const std::string Command = argc > 1 ? argv[1] : "";
  if (Command == "regions" && argc == 2) {
    return Regions();
  }
  if (Command == "counts" && argc == 2) {
    return Counts();
  }
  if (Command == "image" && argc == 3) {
    return Image(argv[2]);
  }
  std::fprintf(stderr, "usage: settings-bench regions | counts | image <SettingsDxe.efi>\n");
  return 2;
}
