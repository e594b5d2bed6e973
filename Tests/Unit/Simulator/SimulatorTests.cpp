// SPDX-License-Identifier: BSD-2-Clause-Patent
// The few simulator behaviours that driver tests lean on: they must hold, or
// a driver test could pass for the wrong reason.
#include <cstring>
#include <vector>

#include "SimFixture.h"
#include "Simulator/Platform/PlatformValues.h"

#include "Kit/Cpu.h"
#include "Kit/Debug.h"

namespace {

// Exercises the simulated machine and firmware directly, through the same facade calls and service
// tables a driver uses, and checks both the answers and the logs they leave. SimTest makes a fresh
// machine and firmware current before each test, so a call such as IoRead8 reaches this test's
// Machine and lands in its Trace. Failures, refusals and budgets are set on those objects before
// the call they affect. Calls the simulator does not accept end the process, so they are checked
// with death tests.
MODULE_STATE int mProbe = 5;  // a module global of this test, reset with the driver's

class SimulatorTest : public SimTest {};

TEST_F(SimulatorTest, ModuleStateResetRestoresFirstLoadValues) {
  // Both a global of this test and a service-table pointer are changed, so the reset is seen to
  // cover more than one module.
  mProbe = 9;
  gST = Firmware.SystemTable();
  sim::ResetModuleState();
  EXPECT_EQ(mProbe, 5);
  EXPECT_EQ(gST, nullptr);
}

TEST_F(SimulatorTest, UnclaimedAddressesReadAllOnesOfTheWidth) {
  EXPECT_EQ(IoRead8(0x80), 0xFFu);
  EXPECT_EQ(IoRead16(0x4E), 0xFFFFu);
  EXPECT_EQ(IoRead32(0xE0), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead8(0x1E780000), 0xFFu);
  EXPECT_EQ(MmioRead16(0x1E780000), 0xFFFFu);
  EXPECT_EQ(MmioRead32(0x1E780000), 0xFFFFFFFFu);
  // Index 1 is the second access above, the 16-bit read. The trace stores the value at the width
  // of the access: 0xFFFF, not 0xFFFFFFFF.
  EXPECT_EQ(Machine.Trace[1], (sim::Access{sim::AccessKind::PortRead, 2, 0x4E, 0xFFFF}));
}

// One 32-bit value behind all its addresses: offset and width are ignored, and a write replaces
// the whole value.
class Register : public sim::BusDevice {
 public:
  uint32_t Value = 0x12345678;
  uint32_t Read(uint64_t, unsigned) override { return Value; }
  void Write(uint64_t, unsigned, uint32_t V) override { Value = V; }
};

TEST_F(SimulatorTest, TraceKeepsEveryAccessInOrder) {
  // Claims four ports from 0x60. Because Register ignores the offset, the byte written to 0x61 is
  // read back at 0x60.
  Machine.AttachPort(0x60, 4, std::make_shared<Register>());
  Machine.Msrs[0xC0010064] = 0x8000000000000001ull;
  Machine.Tsc = 100;
  Machine.SetSignature(0x00830F10);

  IoWrite8(0x61, 0x5A);
  const UINT8 Back = IoRead8(0x60);
  UINT32 Eax = 0;
  Cpuid(0x80000001, &Eax, nullptr, nullptr, nullptr);
  // A read followed by a write, hence two trace entries: 0x8000000000000001 | 0x10 gives
  // 0x8000000000000011.
  OrMsr(0xC0010064, 0x10);
  const UINT64 Tsc = ReadTsc();
  CpuPause();
  WriteDr7(0x401);

  EXPECT_EQ(Back, 0x5A);
  EXPECT_EQ(Eax, 0x00830F10u);
  EXPECT_EQ(Tsc, 100u);
  using K = sim::AccessKind;
  // Each entry is kind, width in bytes, address and value. The address field holds the leaf for
  // CPUID and the register number for DR7. The CPUID entry carries EAX alone.
  const std::vector<sim::Access> Expected = {
      {K::PortWrite, 1, 0x61, 0x5A},
      {K::PortRead, 1, 0x60, 0x5A},
      {K::Cpuid, 4, 0x80000001, 0x00830F10},
      {K::MsrRead, 8, 0xC0010064, 0x8000000000000001ull},
      {K::MsrWrite, 8, 0xC0010064, 0x8000000000000011ull},
      {K::TscRead, 8, 0, 100},
      {K::Pause, 0, 0, 0},
      {K::DrWrite, 8, 7, 0x401},
  };
  EXPECT_EQ(Machine.Trace, Expected);
  // The read returns 100 and then moves the counter to 101; the pause moves it to 102. A driver
  // loop that waits on the counter therefore makes progress in simulation.
  EXPECT_EQ(Machine.Tsc, 102u);  // one read, one pause
}

TEST_F(SimulatorTest, PortWriteBudgetStopsTheRun) {
  Machine.PortWriteBudget = 3;
  auto EndlessDisplay = [] {
    // There is no end condition, and the UINT8 counter wraps from 255 to 0. Only the exception
    // thrown from the port write leaves this loop.
    for (UINT8 Code = 0;; ++Code) {
      IoWrite8(0x80, Code);
    }
  };
  EXPECT_THROW(EndlessDisplay(), sim::RunStopped);
  // The trace survives the exception and holds exactly the budgeted three writes.
  EXPECT_EQ(Machine.PortTrace().size(), 3u);
}

TEST_F(SimulatorTest, SimulatorQueryAnswersOnlyItsOwnRequest) {
  // Both inputs have to match: the right first value with 1, or 2 with another first value, gets
  // 0.
  EXPECT_NE(Machine.CpuidSi(0xBACCD00B, 2), 0);
  EXPECT_EQ(Machine.CpuidSi(0xBACCD00B, 1), 0);
  EXPECT_EQ(Machine.CpuidSi(0x80000001, 2), 0);
  // The driver's request, through the facade, is the one answered.
  EXPECT_NE(CpuidSimulatorQuery(), 0);
  Machine.SimulatorQuerySi = 0;  // a real processor
  EXPECT_EQ(Machine.CpuidSi(0xBACCD00B, 2), 0);
  EXPECT_EQ(CpuidSimulatorQuery(), 0);
}

// ---------------------------------------------------------------- variables

constexpr EFI_GUID kVendor = platform::kSettingsVariableGuid;

// Calls GetVariable through the runtime services table, the route a driver takes, so the function
// pointer in the table is tested as well.
class VariableTest : public SimTest {
 protected:
  EFI_STATUS Get(const char16_t *Name, UINTN *Size, void *Data, UINT32 *Attributes = nullptr) {
    // The service takes a pointer to a non-const GUID, so it gets a local copy of the constant.
    EFI_GUID Guid = kVendor;
    return SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name), &Guid, Attributes, Size, Data);
  }
};

TEST_F(VariableTest, GetVariableFollowsTheStandardSizeProtocol) {
  Firmware.SetStoredVariable(u"Setup", kVendor, {1, 2, 3, 4}, 3);
  uint8_t Buffer[8];

  UINTN Size = 0;
  EXPECT_EQ(Get(u"Missing", &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Size, 0u);

  Size = 3;
  // The fill shows whether a refused read touched the buffer.
  std::memset(Buffer, 0xCC, sizeof(Buffer));
  EXPECT_EQ(Get(u"Setup", &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // On a short buffer the size is replaced by the one needed, 4, and no data is written.
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Buffer[0], 0xCC);

  Size = 8;
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"Setup", &Size, Buffer, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Attributes, 3u);
  // The fifth byte is still 0xCC: a larger buffer is filled only as far as the data goes.
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 0xCC}));

  // Failed calls are logged too, so the successful read is the third entry.
  ASSERT_EQ(Firmware.GetVariableCalls.size(), 3u);
  const sim::VariableCall &Last = Firmware.GetVariableCalls[2];
  EXPECT_EQ(Last.Name, u"Setup");
  EXPECT_TRUE(Last.AttributesRequested);
  // The offered size and the returned size are kept apart, 8 and 4 here, although the caller's
  // variable holds only the latter afterwards.
  EXPECT_EQ(Last.SizeIn, 8u);
  EXPECT_EQ(Last.SizeOut, 4u);
  EXPECT_EQ(Last.Status, EFI_SUCCESS);
  EXPECT_FALSE(Firmware.GetVariableCalls[0].AttributesRequested);
}

TEST_F(VariableTest, InjectedFailureMayLeaveAPartialRecordBehind) {
  Firmware.SetStoredVariable(u"Setup", kVendor, {1, 2, 3, 4});
  // Call numbers count from 1, so the first read below is unaffected.
  Firmware.FailGetVariable[2] = EFI_DEVICE_ERROR;
  Firmware.PartialWriteOnFailure[2] = 2;
  unsigned Before = 0;
  Firmware.BeforeGetVariable = [&](unsigned Number) { Before = Number; };

  uint8_t Buffer[4] = {0, 0, 0, 0};
  UINTN Size = 4;
  EXPECT_EQ(Get(u"Setup", &Size, Buffer), EFI_SUCCESS);
  // The first read filled the buffer with the same data; without clearing it the two partial bytes
  // could not be told from old ones.
  std::memset(Buffer, 0, sizeof(Buffer));
  EXPECT_EQ(Get(u"Setup", &Size, Buffer), EFI_DEVICE_ERROR);
  // The hook also runs ahead of a call that is set to fail.
  EXPECT_EQ(Before, 2u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 4), (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(Firmware.GetVariableCalls[1].Status, EFI_DEVICE_ERROR);
}

TEST_F(VariableTest, SetVariableIsRefusedAndCounted) {
  EFI_GUID Guid = kVendor;
  uint8_t Byte = 0;
  EXPECT_EQ(SystemTable()->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"Setup"), &Guid, 7, 1, &Byte),
            EFI_WRITE_PROTECTED);
  // The refused attempt still counts, which lets a test prove that a driver made none by expecting
  // 0.
  EXPECT_EQ(Firmware.SetVariableCalls, 1u);
}

// ---------------------------------------------------------------- pool, protocols

TEST_F(SimulatorTest, PoolIsNotClearedAndFailsWhereAsked) {
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  // Counts from 1 across memory types: the second request fails although it asks for another type
  // than the first.
  Firmware.FailNthAllocation(2);
  VOID *First = nullptr;
  VOID *Second = nullptr;
  EXPECT_EQ(Bs->AllocatePool(platform::kBootServicesData, 4, &First), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(platform::kRuntimeServicesData, 4, &Second), EFI_OUT_OF_RESOURCES);
  // Fresh pool holds a known non-cleared pattern, so a driver that relies on zeroed memory shows
  // up in its tests.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(First), static_cast<uint8_t *>(First) + 4),
            std::vector<uint8_t>(4, sim::Firmware::kPoolFill));
  // The failed request has its entry too, with a null buffer, but adds nothing to PoolBytes.
  ASSERT_EQ(Firmware.Allocations.size(), 2u);
  EXPECT_EQ(Firmware.Allocations[1].Buffer, nullptr);
  EXPECT_EQ(Firmware.PoolBytes(platform::kBootServicesData), 4u);
  EXPECT_EQ(Firmware.PoolBytes(platform::kRuntimeServicesData), 0u);
}

TEST_F(SimulatorTest, ProtocolInstallMakesHandlesAndObeysRefusal) {
  constexpr EFI_GUID kHook = platform::kSettingsHookProtocolGuid;
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  EFI_GUID Guid = kHook;
  int Interface = 0;

  // A null handle asks the service to create one; a non-null handle adds the interface to the
  // existing handle.
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
  EXPECT_NE(Handle, nullptr);
  VOID *Found = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&Guid, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
  EXPECT_EQ(Bs->HandleProtocol(Handle, &Guid, &Found), EFI_SUCCESS);
  // A second instance on the same handle is refused, as firmware does.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Interface), EFI_INVALID_PARAMETER);

  Firmware.Refuse(kHook, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Other = nullptr;
  EXPECT_EQ(Bs->InstallProtocolInterface(&Other, &Guid, EFI_NATIVE_INTERFACE, &Interface), EFI_OUT_OF_RESOURCES);
  // A refused installation leaves the caller's handle null, so no handle appears without its
  // protocol.
  EXPECT_EQ(Other, nullptr);
  EXPECT_EQ(Firmware.Count(kHook), 1u);
  // One success, one duplicate and one refusal: attempts are counted here, while Count gives the
  // single instance that exists.
  EXPECT_EQ(Firmware.InstallCalls, 3u);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Handles[0], Handle);
  // LocateHandleBuffer allocates the array from pool, and the caller has to free it.
  EXPECT_EQ(Bs->FreePool(Handles), EFI_SUCCESS);
}

TEST_F(SimulatorTest, UnprovidedServiceEndsTheRunWithItsName) {
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the ending does
  // not take the other tests with it.
  EXPECT_DEATH(reinterpret_cast<EFI_STATUS(EFIAPI *)()>(SystemTable()->BootServices->AllocatePages)(), "AllocatePages");
}

TEST_F(SimulatorTest, ProtocolServicesEndTheRunAboveNotify) {
  // The level is set directly on the firmware object, without RaiseTPL, to put the call above
  // TPL_NOTIFY.
  Firmware.Tpl = platform::kTplHighLevel;
  EFI_GUID Guid = platform::kPcdProtocolGuid;
  void *Interface = nullptr;
  EXPECT_DEATH(SystemTable()->BootServices->LocateProtocol(&Guid, nullptr, &Interface),
               "LocateProtocol called at TPL 31");
}

// A notification runs at its event's level as soon as the current level is
// below it: at once when the protocol is installed from a lower level, else
// when the level is restored. Its registration hands out each new interface
// once.
TEST_F(SimulatorTest, InstallationNotifiesRegisteredEventsAtTheirLevel) {
  // What the notification needs and records. It travels through the event's context pointer,
  // because a lambda used as a plain function pointer cannot capture.
  struct Seen {
    sim::Firmware *Fw;
    void *Registration = nullptr;
    std::vector<std::pair<EFI_TPL, void *>> Calls;
  } Watch{&Firmware};
  auto Notify = [](EFI_EVENT, VOID *Context) EFIAPI {
    auto *W = static_cast<Seen *>(Context);
    EFI_GUID Guid = platform::kSettingsHookProtocolGuid;
    void *Interface = nullptr;
    // The registration makes LocateProtocol return each new interface once and then fail, which
    // ends the loop. Searching without it could find the same interface again and again.
    while (W->Fw->SystemTable()->BootServices->LocateProtocol(&Guid, W->Registration, &Interface) == 0) {
      W->Calls.push_back({W->Fw->Tpl, Interface});
    }
  };
  EFI_BOOT_SERVICES *Bs = SystemTable()->BootServices;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(platform::BootService<platform::CreateEventService>(Bs, platform::kCreateEventSlot)(
                platform::kEventNotifySignal, platform::kTplCallback, Notify, &Watch, &Event),
            0u);
  EFI_GUID Guid = platform::kSettingsHookProtocolGuid;
  // Registered before the first installation, and fills in Watch.Registration, which the
  // notification reads.
  ASSERT_EQ(platform::BootService<platform::RegisterProtocolNotifyService>(Bs, platform::kRegisterProtocolNotifySlot)(
                &Guid, Event, &Watch.Registration),
            0u);
  int First = 0, Second = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, 0, &First), 0u);
  // The test runs at application level, below the event's callback level, so the notification has
  // already run inside InstallProtocolInterface.
  EXPECT_EQ(Watch.Calls, (std::vector<std::pair<EFI_TPL, void *>>{{platform::kTplCallback, &First}}));

  // Installed at TPL_NOTIFY: the notification waits for the level to drop.
  const EFI_TPL Old = Bs->RaiseTPL(platform::kTplNotify);
  // A new handle is needed, since the first one already carries this protocol and would refuse a
  // second instance.
  Handle = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, 0, &Second), 0u);
  EXPECT_EQ(Watch.Calls.size(), 1u);
  // Dropping back to application level is what delivers the pending notification; it still runs at
  // callback level, as the recorded pair shows.
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Watch.Calls, (std::vector<std::pair<EFI_TPL, void *>>{{platform::kTplCallback, &First},
                                                                  {platform::kTplCallback, &Second}}));
  EXPECT_EQ(Firmware.Tpl, platform::kTplApplication);

  // A closed event is no longer signalled.
  ASSERT_EQ(platform::BootService<platform::CloseEventService>(Bs, platform::kCloseEventSlot)(Event), 0u);
  Handle = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, 0, &First), 0u);
  // The third installation succeeds but leaves the count at 2.
  EXPECT_EQ(Watch.Calls.size(), 2u);
}

// ---------------------------------------------------------------- PCD, debug print

TEST_F(SimulatorTest, PcdSlotsAnswerFromTheDatabaseAndLogEveryCall) {
  PCD_PROTOCOL *Pcd = Firmware.PcdProtocol();
  Firmware.Pcd[485] = 0x1FF;
  Firmware.PcdSizes[7] = 1;
  Firmware.Pcd[7] = 0x1FF;
  // The entry is one byte wide, so the stored 0x1FF comes back as 0xFF.
  EXPECT_EQ(Pcd->Get8(7), 0xFF);
  EXPECT_EQ(Pcd->Get32(485), 0x1FFu);
  EXPECT_EQ(Pcd->Set64(498, 7), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get64(498), 7u);
  // Slot2 has no typed signature in the protocol structure, so it is cast before the call. It
  // answers 0 and the call is logged under a name of its own.
  auto Slot2 = reinterpret_cast<UINT64(EFIAPI *)(UINTN)>(Pcd->Slot2);
  EXPECT_EQ(Slot2(591), 0u);
  const std::vector<sim::PcdCall> Expected = {
      {"Get8", 7, 0xFF}, {"Get32", 485, 0x1FF}, {"Set64", 498, 7}, {"Get64", 498, 7}, {"Unexpected2", 591, 0}};
  EXPECT_EQ(Firmware.PcdCalls, Expected);
}

// The default space as GetNextToken walks it, and the sizes GetSize gives:
// the family hook's four tokens in a fresh firmware, in ascending order.
TEST_F(SimulatorTest, PcdDatabaseIsWalkedByNumberAndSizedPerToken) {
  PCD_PROTOCOL *Pcd = Firmware.PcdProtocol();
  std::vector<std::pair<UINTN, UINTN>> Walked;
  // 0 starts the walk. Each call replaces the number with the next token's, and the end of the
  // space gives an error and sets it back to 0.
  UINTN Number = 0;
  while (Pcd->GetNextToken(nullptr, &Number) == EFI_SUCCESS) {
    Walked.push_back({Number, Pcd->GetSize(Number)});
  }
  EXPECT_EQ(Number, 0u);
  EXPECT_EQ(Walked, (std::vector<std::pair<UINTN, UINTN>>{{485, 4}, {498, 8}, {559, 1}, {591, 8}}));
  // The walk keeps no state between calls: any listed number passed in continues from there.
  Number = 498;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 559u);
  Number = 600;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Number), platform::kNotFound);
  // Other token spaces hold nothing here.
  const EFI_GUID Space = platform::kHobListGuid;
  Number = 0;
  EXPECT_EQ(Pcd->GetNextToken(&Space, &Number), platform::kNotFound);
  // The entry holds the number passed in and the number left behind, both 0 here.
  EXPECT_EQ(Firmware.PcdQueries.back(), (sim::PcdCall{"GetNextToken", 0, 0}));
}

// A platform's own protocol in front of the database: the walk steps over
// unlisted numbers, fails from a given number on, and walks a further space
// by its GUID only, while by number the default space still answers.
TEST_F(SimulatorTest, PcdWalkAnswersAsAPlatformsOwnProtocolMay) {
  PCD_PROTOCOL *Pcd = Firmware.PcdProtocol();
  const EFI_GUID Space = platform::kHobListGuid;
  // Unlisted tokens disappear from the walk alone; GetSize and Get8 below still answer for 559.
  Firmware.PcdUnlisted = {498, 559};
  Firmware.PcdOtherSpaceGuid = Space;
  Firmware.PcdOtherSpace = {{7, 1}, {9, 2}};
  auto Walk = [&](const EFI_GUID *Guid) {
    std::vector<UINTN> Numbers;
    UINTN Number = 0;
    while (Pcd->GetNextToken(Guid, &Number) == EFI_SUCCESS) {
      Numbers.push_back(Number);
    }
    return Numbers;
  };
  EXPECT_EQ(Walk(nullptr), (std::vector<UINTN>{485, 591}));
  EXPECT_EQ(Walk(&Space), (std::vector<UINTN>{7, 9}));
  EXPECT_EQ(Pcd->GetSize(559), 1u);
  EXPECT_EQ(Pcd->Get8(559), 0u);

  Firmware.PcdNextTokenError = platform::kDeviceError;
  // The step from 0 still succeeds and yields 485; the step that starts at 485 fails.
  Firmware.PcdNextTokenErrorFrom = 485;
  UINTN Number = 0;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 485u);
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Number), platform::kDeviceError);
  // An error leaves the number where it was, unlike the end of the walk, which resets it to 0.
  EXPECT_EQ(Number, 485u);
  EXPECT_EQ(Firmware.PcdQueries.back(), (sim::PcdCall{"GetNextToken", 485, 485}));
}

// A by-number call for an entry the database does not hold, or with
// another size, is where a debug database stops.
TEST_F(SimulatorTest, PcdCallsOutsideTheDatabaseEndTheRun) {
  PCD_PROTOCOL *Pcd = Firmware.PcdProtocol();
  // 486 lies next to a held token, so the lookup has to be exact.
  EXPECT_DEATH(Pcd->GetSize(486), "GetSize of PCD token 486, which the database does not hold");
  EXPECT_DEATH(Pcd->Get32(486), "Get32 of PCD token 486, which the database does not hold");
  // Reads and writes must use the entry's own width, whether the call is narrower, as here, or
  // wider, as Set64 on a one-byte token.
  EXPECT_DEATH(Pcd->Get8(485), "Get8 of PCD token 485, which is 4 bytes, not 1");
  EXPECT_DEATH(Pcd->Set64(559, 0), "Set64 of PCD token 559, which is 1 bytes, not 8");
}

TEST_F(SimulatorTest, DebugPrintFormatsAsFirmwarePrints) {
  static const EFI_GUID Guid = platform::kHobListGuid;
  static const char Ascii[] = "abc";
  static const char16_t Wide[] = u"Wide";
  // Arguments travel as an array of 64-bit slots, with strings and GUIDs as addresses. A
  // conversion without l takes the low 32 bits: 0x1FFFFFFFF under %d prints -1, while %lx prints
  // all nine digits of 0x123456789.
  const struct {
    const char *Format;
    std::vector<uint64_t> Slots;
    const char *Text;
  } Cases[] = {
      {"100%% %r", {EFI_SUCCESS}, "100% Success"},
      {"%r|%r|%r",
       {EFI_BUFFER_TOO_SMALL, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER},
       "Buffer Too Small|Out of Resources|Invalid Parameter"},
      {"[%08x][%-5d][%5d][%X]", {0xBEEF, 42, 0xFFFFFFFF, 0xab}, "[0000beef][42   ][   -1][AB]"},
      {"%lx %llu %d", {0x123456789ull, 18446744073709551615ull, 0x1FFFFFFFFull}, "123456789 18446744073709551615 -1"},
      {"%a %s %c", {reinterpret_cast<uint64_t>(Ascii), reinterpret_cast<uint64_t>(Wide), 'Z'}, "abc Wide Z"},
      {"%g", {reinterpret_cast<uint64_t>(&Guid)}, "7739F24C-93D7-11D4-9A3A-0090273FC14D"},
      {"%p", {0xA014}, "000000000000A014"},
  };
  for (const auto &Case : Cases) {
    // Clearing per case keeps the message under test at index 0.
    Firmware.Messages.clear();
    Firmware.DebugPrintProtocol()->DebugPrint(DEBUG_ERROR, Case.Format, Case.Slots.data());
    ASSERT_EQ(Firmware.Messages.size(), 1u);
    EXPECT_EQ(Firmware.Messages[0].Text, Case.Text) << Case.Format;
    // The raw slots are kept beside the text, so driver tests can compare arguments without
    // depending on formatting.
    EXPECT_EQ(Firmware.Messages[0].Args, Case.Slots) << Case.Format;
  }
}

}  // namespace
