// SPDX-License-Identifier: BSD-2-Clause-Patent
// Many loads in one boot: the image is loaded and started again and again,
// the protocol instances each load publishes are taken away in between, and
// free memory is read from the memory map before and after. Every load keeps
// its image (it cannot be unloaded) and, on a supported processor, its
// settings record; nothing else may pile up.
#include "Client.h"
// The C caller declares its functions without C++ linkage.
extern "C" {
#include "SettingsCaller.h"
}

namespace {

constexpr UINT32 kSoakLoads = 50;
constexpr UINT32 kPoolProbe = 1024 * 1024;

UINT8 mRecord[platform::kSettingsRecordSize];

struct BadLoad {
  UINT32 Index;
  EFI_STATUS Load;
  EFI_STATUS Start;
  UINT32 Hooks;
  UINT32 HeapLists;
  EFI_STATUS CleanHook;
  EFI_STATUS CleanHeapList;
};

}  // namespace

VOID RunSoakTest() {
  BeginTest("soak", "Many loads in one boot");
  // The merge path, the longest one, on every load.
  FillSequence(mRecord, sizeof(mRecord), sizeof(mRecord));
  EFI_STATUS Stored = StoreSettingsVariable(mRecord, sizeof(mRecord));
  const UINT32 WantHooks = gSupported ? 1 : 0;

  EFI_STATUS MapBefore = EFI_SUCCESS;
  const UINT64 FreeBefore = FreeMemoryBytes(&MapBefore);
  UINT32 Bad = 0;
  BadLoad First = {};
  UINT64 ImageSize = 0;
  UINTN Entries = 0;
  UINT32 Required = 0;
  for (UINT32 Index = 0; Index < kSoakLoads; Index++) {
    LoadResult Loaded = LoadDriver();
    if (Index == 0 && !EFI_ERROR(Loaded.Load)) {
      EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
      if (!EFI_ERROR(gBS->HandleProtocol(Loaded.Image, &gLoadedImageGuid, reinterpret_cast<VOID **>(&Image)))) {
        ImageSize = Image->ImageSize;
      }
    }
    if (Index == kSoakLoads - 1) {
      // The last load must still answer as the first did.
      FillBytes(gTable, sizeof(gTable), 0xFF);
      Entries = SettingsCallerExportTable(gBS, gTable, platform::kOptionTableCapacity, &Required);
    }
    CleanResult Clean = RemoveLoadProtocols();
    if (Loaded.Load != EFI_SUCCESS || Loaded.Start != EFI_SUCCESS || Loaded.Hooks.Count != WantHooks ||
        Loaded.HeapLists.Count != 1 || Clean.Hook != EFI_SUCCESS || Clean.HeapList != EFI_SUCCESS) {
      if (Bad == 0) {
        First.Index = Index;
        First.Load = Loaded.Load;
        First.Start = Loaded.Start;
        First.Hooks = Loaded.Hooks.Count;
        First.HeapLists = Loaded.HeapLists.Count;
        First.CleanHook = Clean.Hook;
        First.CleanHeapList = Clean.HeapList;
      }
      Bad++;
    }
  }
  EFI_STATUS MapAfter = EFI_SUCCESS;
  const UINT64 FreeAfter = FreeMemoryBytes(&MapAfter);

  VOID *Probe = nullptr;
  EFI_STATUS ProbeStatus = gBS->AllocatePool(EfiBootServicesData, kPoolProbe, &Probe);
  if (!EFI_ERROR(ProbeStatus)) {
    FillBytes(Probe, kPoolProbe, 0x5A);
    ProbeStatus = gBS->FreePool(Probe);
  }

  Tag("SOAK");
  FieldDec("loads", kSoakLoads);
  Field("var", Stored);
  FieldDec("bad", Bad);
  Field("map-before", MapBefore);
  Field("map-after", MapAfter);
  FieldDec("free-before", FreeBefore);
  FieldDec("free-after", FreeAfter);
  FieldDec("image-size", ImageSize);
  FieldDec("entries", Entries);
  FieldDec("required", Required);
  Field("probe", ProbeStatus);
  EndLine();
  if (Bad != 0) {
    Tag("SOAKBAD");
    FieldDec("index", First.Index);
    Field("load", First.Load);
    Field("start", First.Start);
    FieldDec("hooks", First.Hooks);
    FieldDec("heaplists", First.HeapLists);
    Field("clean-hook", First.CleanHook);
    Field("clean-heaplist", First.CleanHeapList);
    EndLine();
  }
  EndTest("soak");
}
