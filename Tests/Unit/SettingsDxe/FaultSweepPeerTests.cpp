// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault sweep (FaultSweepFixture.h): peers that act the moment an interface appears.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "FaultSweepFixture.h"

namespace {

using namespace fault_sweep;

// A later module registered for an interface runs as soon as it is
// installed, inside the driver's own call, at the level of its event.
struct Watcher {
  sim::Firmware *Fw;
  EFI_GUID Guid;
  EFI_EVENT Event = nullptr;
  void *Registration = nullptr;
  std::function<void(void *Interface)> OnInterface;
  std::vector<EFI_TPL> Levels;

  void Register(EFI_TPL Level) {
    EFI_BOOT_SERVICES *Bs = Fw->SystemTable()->BootServices;
    ASSERT_EQ(platform::BootService<platform::CreateEventService>(Bs, platform::kCreateEventSlot)(
                  platform::kEventNotifySignal, Level, &Notified, this, &Event),
              platform::kSuccess);
    ASSERT_EQ(platform::BootService<platform::RegisterProtocolNotifyService>(Bs, platform::kRegisterProtocolNotifySlot)(
                  &Guid, Event, &Registration),
              platform::kSuccess);
  }
  static EFIAPI VOID Notified(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<Watcher *>(Context);
    Self->Levels.push_back(Self->Fw->Tpl);
    void *Interface = nullptr;
    while (Self->Fw->SystemTable()->BootServices->LocateProtocol(&Self->Guid, Self->Registration, &Interface) ==
           platform::kSuccess) {
      Self->OnInterface(Interface);
    }
  }
};

TEST_F(FaultSweepTest, HookCallerNotifiedAtInstallationFindsTheLoadedRecord) {
  std::vector<uint8_t> Table(2107, 0);
  size_t TokenCalls = 0;
  Watcher Caller{&Firmware, kSettingsHookGuid};
  Caller.OnInterface = [&](void *Interface) {
    auto *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(Interface);
    UINT32 Capacity = 2107;
    OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
    HOOK_DATA Data = {0, &Request};
    EXPECT_EQ(Hook->InvokeHook(Hook, &Data, 0xFFFFFFFE), EFI_SUCCESS);
    Firmware.PcdCalls.clear();
    EXPECT_EQ(Hook->InvokeHook(Hook, nullptr, 0xD0000002), EFI_SUCCESS);
    TokenCalls = Firmware.PcdCalls.size();
  };
  Caller.Register(platform::kTplCallback);

  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Caller.Levels, (std::vector<EFI_TPL>{platform::kTplCallback}));
  // The record was merged and stamped before the protocol appeared: option
  // 238 (the 211th one-byte entry, at 32 + 210 * 4) carries pin 60.
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV");
  EXPECT_EQ(Table[872], 238);
  EXPECT_EQ(Table[875], 1);
  EXPECT_EQ(TokenCalls, 8u);
}

TEST_F(FaultSweepTest, ListReaderNotifiedAtInstallationFindsEveryBuffer) {
  std::vector<uint32_t> Handles;
  Watcher Reader{&Firmware, kHeapListGuid};
  Reader.OnInterface = [&](void *Interface) {
    // Walked by the documented layout: the head behind the revision, each
    // node's handle at 20.
    auto *Head = reinterpret_cast<LIST_ENTRY *>(static_cast<uint8_t *>(Interface) + platform::kHeapListHeadOffset);
    for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head && Handles.size() < 8; Link = Link->ForwardLink) {
      uint32_t Handle;
      std::memcpy(&Handle, reinterpret_cast<uint8_t *>(Link) + platform::kHeapNodeHandleOffset, sizeof(Handle));
      Handles.push_back(Handle);
    }
  };
  Reader.Register(platform::kTplNotify);

  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Reader.Levels, (std::vector<EFI_TPL>{platform::kTplNotify}));
  EXPECT_EQ(Handles, (std::vector<uint32_t>{kBootBuffer, kRuntimeBuffer, kToolBuffer}));
}

// A reader notified at the list's installation keeps the interface and the
// nodes it walked. When the entry then fails, whatever the firmware refuses
// on the way out, the image is unloaded: what the reader holds must still be
// live pool outside the image, walk as before, and be what a later driver
// is handed.
struct KeptReaderCase {
  const char *Name;
  std::function<void(sim::Firmware &)> Inject;
  EFI_STATUS Status;
};

void PrintTo(const KeptReaderCase &Case, std::ostream *Out) { *Out << Case.Name; }

class KeptReaderTest : public FaultSweepTest, public ::testing::WithParamInterface<KeptReaderCase> {};

TEST_P(KeptReaderTest, WhatTheReaderKeptOutlivesTheFailedImage) {
  void *Interface = nullptr;
  std::vector<const uint8_t *> Nodes;
  Watcher Reader{&Firmware, kHeapListGuid};
  Reader.OnInterface = [&](void *Given) {
    Interface = Given;
    auto *Head = static_cast<uint8_t *>(Given) + platform::kHeapListHeadOffset;
    for (auto *Link = *reinterpret_cast<uint8_t **>(Head); Link != Head && Nodes.size() < 8;
         Link = *reinterpret_cast<uint8_t **>(Link)) {
      Nodes.push_back(Link);
    }
  };
  Reader.Register(platform::kTplNotify);
  GetParam().Inject(Firmware);

  EXPECT_EQ(Load(), GetParam().Status);
  EXPECT_EQ(Firmware.UnloadedImages, 1u);
  ASSERT_NE(Interface, nullptr);
  ASSERT_EQ(Nodes.size(), 3u);
  ASSERT_TRUE(Firmware.IsLivePool(Interface)) << "the interface the reader holds is not live pool";
  for (const uint8_t *Node : Nodes) {
    ASSERT_TRUE(Firmware.IsLivePool(Node)) << "a node the reader holds is not live pool";
  }
  // Walked again by the documented layout, it is the list the reader saw.
  std::vector<uint32_t> Handles;
  auto *Head = static_cast<uint8_t *>(Interface) + platform::kHeapListHeadOffset;
  for (auto *Link = *reinterpret_cast<uint8_t **>(Head); Link != Head && Handles.size() < 8;
       Link = *reinterpret_cast<uint8_t **>(Link)) {
    EXPECT_EQ(Link, Nodes[Handles.size()]);
    uint32_t Handle;
    std::memcpy(&Handle, Link + platform::kHeapNodeHandleOffset, sizeof(Handle));
    Handles.push_back(Handle);
  }
  EXPECT_EQ(Handles, (std::vector<uint32_t>{kBootBuffer, kRuntimeBuffer, kToolBuffer}));
  // A later driver is handed the same list.
  void *Later = nullptr;
  EXPECT_EQ(
      Firmware.SystemTable()->BootServices->LocateProtocol(const_cast<EFI_GUID *>(&kHeapListGuid), nullptr, &Later),
      EFI_SUCCESS);
  EXPECT_EQ(Later, Interface);
}

INSTANTIATE_TEST_SUITE_P(
    FailedEntries, KeptReaderTest,
    ::testing::Values(KeptReaderCase{"RecordAllocationFails",
                                     [](sim::Firmware &F) {
                                       F.FailPool = [](const sim::PoolAllocation &A, unsigned) {
                                         return A.Size == SETTINGS_RECORD_SIZE;
                                       };
                                     },
                                     EFI_OUT_OF_RESOURCES},
                      KeptReaderCase{"HookInstallRefused",
                                     [](sim::Firmware &F) { F.Refuse(kSettingsHookGuid, EFI_ACCESS_DENIED); },
                                     EFI_ACCESS_DENIED},
                      // Every service the way out could use refuses as well.
                      KeptReaderCase{"HookInstallUninstallAndFreeRefused",
                                     [](sim::Firmware &F) {
                                       F.Refuse(kSettingsHookGuid, EFI_INVALID_PARAMETER);
                                       F.RefuseUninstall[sim::GuidText(kHeapListGuid)] = EFI_ACCESS_DENIED;
                                       F.RefuseFreePool = EFI_INVALID_PARAMETER;
                                     },
                                     EFI_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<KeptReaderCase> &Info) { return std::string(Info.param.Name); });

// Callers at any level: above TPL_NOTIFY the family hook leaves the
// configuration database alone, found before or not; the option table is
// served at every level.
TEST_F(FaultSweepTest, HookCallsAtEveryLevelAfterTheLoad) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  for (EFI_TPL Level : {platform::kTplHighLevel, platform::kTplNotify, platform::kTplCallback,
                        platform::kTplApplication, platform::kTplHighLevel}) {
    Firmware.Tpl = Level;
    std::vector<uint8_t> Table(2107, 0);
    UINT32 Capacity = 2107;
    OPTION_TABLE_REQUEST Request = {Table.data(), &Capacity};
    HOOK_DATA Data = {0, &Request};
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xFFFFFFFE), EFI_SUCCESS);
    EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "$INV") << Level;
    Firmware.PcdCalls.clear();
    EXPECT_EQ(HookProtocol()->InvokeHook(HookProtocol(), &Data, 0xD0000002), EFI_SUCCESS);
    EXPECT_EQ(Firmware.PcdCalls.size(), Level <= platform::kTplNotify ? 8u : 0u) << Level;
    EXPECT_EQ(Firmware.Tpl, Level);
  }
}

}  // namespace
