// SPDX-License-Identifier: BSD-2-Clause-Patent
// The same platform and calls on both builds: a load on any processor
// signature, board, stored variable, HOB list, failing allocation or
// variable read, with or without the debug tool, the PCD and debug-print
// protocols, on a configuration database laid out for the family hook or
// not, then a few hook calls; once through the host build's entry
// point and once on the shipped image under the image runner.
//
// Invariant: both give the same results, record bytes, messages, access
// trace, pool allocations, variable reads, token calls and questions to the
// database, protocol calls and hook outputs. Addresses are not compared
// where they must differ (the text pointer in a trapped write, pointer
// arguments of a message).
#include <filesystem>

#include "FuzzSupport.h"
#include "Simulator/DebugTool.h"
extern "C" {
#include "HeapList.h"
}
#include "Tests/Common/ImageRunner/ImageRunner.h"

namespace {

using fuzz::Input;
using fuzz::Pin60;

constexpr uint32_t kSignatures[] = {0x00830F00, 0x00870F5A, 0x00810F00};
const EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;

struct HookCall {
  uint64_t Id;
  uint32_t Signature;
  uint32_t Capacity;
  bool NoData;
};

// Everything an input decides, read once and applied to both platforms.
struct Scenario {
  uint32_t Signature = 0;
  Pin60 Pin = Pin60::NoController;
  bool Present = false, Tool = false, NoHobList = false, NoPcd = false, NoDebugPrint = false;
  fuzz::PcdLayout Layout = fuzz::PcdLayout::Four;
  unsigned LayoutWhich = 0;
  unsigned FailAllocation = 0;
  unsigned FailRead = 0;
  EFI_STATUS FailStatus = 0;
  uint16_t PartialBytes = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Buffers;
  std::vector<HookCall> Calls;
  std::vector<uint8_t> Stored;
};

Scenario Decode(Input &In) {
  Scenario S;
  const unsigned Choice = In.Pick(4);
  S.Signature = Choice < 3 ? kSignatures[Choice] : In.U32();
  S.Pin = static_cast<Pin60>(In.Pick(fuzz::kPin60Choices));
  const uint8_t Flags = In.U8();
  S.Present = (Flags & 1) == 0;
  const bool RecordSize = (Flags & 2) != 0;
  S.Tool = (Flags & 4) != 0;
  S.NoHobList = (Flags & 8) != 0;
  S.NoPcd = (Flags & 0x10) != 0;
  S.NoDebugPrint = (Flags & 0x20) != 0;
  S.FailAllocation = (Flags & 0x40) != 0 ? 1 + In.Pick(4) : 0;
  if ((Flags & 0x80) != 0) {
    S.Layout = static_cast<fuzz::PcdLayout>(In.Pick(fuzz::kPcdLayoutChoices));
    S.LayoutWhich = In.U8();
  }
  S.FailRead = In.Pick(3);
  S.FailStatus = In.U64() | EFI_ERROR_BIT;
  S.PartialBytes = In.U16();
  for (unsigned N = In.Pick(3); N > 0; --N) {
    const uint32_t Handle = In.Pick(2) != 0 ? sim::DebugTool::kBufferHandle : In.U32();
    S.Buffers.emplace_back(Handle, In.Bytes(In.Pick(64)));
  }
  for (unsigned N = In.Pick(4); N > 0; --N) {
    HookCall C{};
    switch (In.Pick(4)) {
      case 0:
        C.Id = HOOK_ID_FAMILY_TOKENS;
        break;
      case 1:
        C.Id = HOOK_ID_OPTION_TABLE;
        break;
      case 2:
        C.Id = In.U64();
        break;
      default:
        C.Id = HOOK_ID_OPTION_TABLE;
        C.NoData = true;
        break;
    }
    C.Signature = In.Bit() ? In.U32() : S.Signature;
    C.Capacity = In.Bit() ? In.U16() % (OPTION_TABLE_CAPACITY + 16) : OPTION_TABLE_CAPACITY;
    S.Calls.push_back(C);
  }
  S.Stored = In.Rest();
  if (RecordSize) {
    S.Stored.resize(SETTINGS_RECORD_SIZE, 0xA5);
  }
  return S;
}

std::string Hex(uint64_t Value) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// One run of the scenario, written out line by line.
class Run {
 public:
  Run(const Scenario &S, image::ImageRunner *Runner) : S_(S), Runner_(Runner) {}

  std::vector<std::string> Lines() {
    fuzz::Platform P;
    P.Machine.SetSignature(S_.Signature);
    fuzz::AttachPin60(P.Machine, S_.Pin);
    std::unique_ptr<sim::DebugTool> Tool;
    sim::HobListBuilder Hobs;
    if (S_.Tool) {
      Tool = std::make_unique<sim::DebugTool>(P.Machine, P.Firmware);
      Tool->PrepareBuffer(Hobs);
    }
    for (const auto &[Handle, Data] : S_.Buffers) {
      Hobs.HeapBuffer(Handle, Data);
    }
    if (S_.NoHobList) {
      P.Firmware.RemoveHobList();
    } else {
      P.Firmware.InstallHobList(Hobs);
    }
    P.Firmware.SetPcdProtocolInstalled(!S_.NoPcd);
    fuzz::ApplyPcdLayout(P.Firmware, S_.Layout, S_.LayoutWhich);
    P.Firmware.SetDebugPrintInstalled(!S_.NoDebugPrint);
    if (S_.Present) {
      P.Firmware.SetStoredVariable(fuzz::kSettingsVariableName, fuzz::kSettingsVariableGuid, S_.Stored);
    }
    if (S_.FailAllocation != 0) {
      P.Firmware.FailNthAllocation(S_.FailAllocation);
    }
    if (S_.FailRead != 0) {
      P.Firmware.FailGetVariable[S_.FailRead] = S_.FailStatus;
      if (!S_.Stored.empty()) {
        P.Firmware.PartialWriteOnFailure[S_.FailRead] = S_.PartialBytes;
      }
    }
    for (unsigned Token : {485u, 498u, 591u, 559u}) {
      P.Firmware.Pcd[Token] = 0x0123456789ABCDEFull * Token;
    }

    const EFI_STATUS Status =
        Runner_ == nullptr
            ? P.Load()
            : Runner_->Call(Runner_->EntryPoint(), {reinterpret_cast<uint64_t>(P.Firmware.ImageHandle()),
                                                    reinterpret_cast<uint64_t>(P.Firmware.SystemTable())});
    Add("load " + Hex(Status));
    Observe(P.Firmware);

    auto *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(P.Firmware.Find(fuzz::kSettingsHookGuid));
    for (const HookCall &C : S_.Calls) {
      if (Hook == nullptr) {
        break;
      }
      P.Machine.SetSignature(C.Signature);
      P.Machine.Trace.clear();
      P.Firmware.PcdCalls.clear();
      fuzz::ExactBuffer Buffer(C.Capacity, 0x3C);
      UINT32 Capacity = C.Capacity;
      OPTION_TABLE_REQUEST Request = {Buffer.Data(), &Capacity};
      HOOK_DATA Data = {0x1122334455667788ull, &Request};
      const EFI_STATUS Result = Hook->InvokeHook(Hook, C.NoData ? nullptr : &Data, C.Id);
      Add("hook " + Hex(C.Id) + " on " + Hex(C.Signature) + ": " + Hex(Result) + ", capacity " + Hex(Capacity));
      Add("buffer " + Bytes(Buffer.Copy()));
      Observe(P.Firmware);
    }
    return Lines_;
  }

 private:
  const Scenario &S_;
  image::ImageRunner *Runner_;
  std::vector<std::string> Lines_;
  size_t SeenAllocations_ = 0;

  void Add(const std::string &Line) { Lines_.push_back(Line); }

  static std::string Bytes(const std::vector<uint8_t> &Data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string Out(2 * Data.size(), '0');
    for (size_t Index = 0; Index < Data.size(); ++Index) {
      Out[2 * Index] = kDigits[Data[Index] >> 4];
      Out[2 * Index + 1] = kDigits[Data[Index] & 15];
    }
    return Out;
  }

  // The record as any caller finds it: the first granted pool block of its size.
  static std::vector<uint8_t> Record(const sim::Firmware &F) {
    for (const sim::PoolAllocation &A : F.Allocations) {
      if (A.Size == SETTINGS_RECORD_SIZE && A.Buffer != nullptr) {
        const auto *Bytes = static_cast<const uint8_t *>(A.Buffer);
        return std::vector<uint8_t>(Bytes, Bytes + SETTINGS_RECORD_SIZE);
      }
    }
    return {};
  }

  void Observe(sim::Firmware &F) {
    sim::Machine &M = sim::Machine::Current();
    for (const sim::Access &A : M.Trace) {
      // A trapped write carries the text's address, which differs by build.
      const uint64_t Value = A.Kind == sim::AccessKind::TrapWrite ? 0 : A.Value;
      char Line[80];
      std::snprintf(Line, sizeof Line, "access %d w%u %llx %llx", static_cast<int>(A.Kind), A.Width,
                    static_cast<unsigned long long>(A.Address), static_cast<unsigned long long>(Value));
      Add(Line);
    }
    M.Trace.clear();
    for (const sim::DebugMessage &Message : F.Messages) {
      std::string Line = "message " + Hex(Message.Level) + " " + Message.Format + " -> " + Message.Text;
      const bool Pointers = Message.Format.find("%a") != std::string::npos ||
                            Message.Format.find("%s") != std::string::npos ||
                            Message.Format.find("%p") != std::string::npos;
      for (uint64_t Arg : Message.Args) {
        Line += " " + (Pointers ? std::string("?") : Hex(Arg));
      }
      Add(Line);
    }
    F.Messages.clear();
    for (; SeenAllocations_ < F.Allocations.size(); ++SeenAllocations_) {
      const sim::PoolAllocation &A = F.Allocations[SeenAllocations_];
      Add("pool " + std::to_string(A.Type) + " " + Hex(A.Size) + (A.Buffer != nullptr ? " granted" : " refused"));
    }
    for (const sim::VariableCall &C : F.GetVariableCalls) {
      Add("getvariable " + std::to_string(C.AttributesRequested) + " " + Hex(C.SizeIn) + " " + Hex(C.SizeOut) + " " +
          Hex(C.Status));
    }
    F.GetVariableCalls.clear();
    for (const sim::PcdCall &C : F.PcdCalls) {
      Add("pcd " + C.Op + " " + Hex(C.Token) + " " + Hex(C.Value));
    }
    F.PcdCalls.clear();
    for (const sim::PcdCall &C : F.PcdQueries) {
      Add("pcd " + C.Op + " " + Hex(C.Token) + " " + Hex(C.Value));
    }
    F.PcdQueries.clear();
    Add("calls install " + std::to_string(F.InstallCalls) + " locate " + std::to_string(F.LocateCalls) + " tpl " +
        std::to_string(F.RaiseTplCalls) + " setvariable " + std::to_string(F.SetVariableCalls) + " at tpl " +
        Hex(F.Tpl));
    Add("protocols hook " + std::to_string(F.Count(fuzz::kSettingsHookGuid)) + " list " +
        std::to_string(F.Count(kHeapListGuid)));
    Add("record " + Bytes(Record(F)));
    // The shared list as another driver walks it.
    if (const auto *List = static_cast<const HEAP_LIST_PROTOCOL *>(F.Find(kHeapListGuid))) {
      Add("list revision " + Hex(List->Revision));
      unsigned Count = 0;
      for (const LIST_ENTRY *Link = List->ListHead.ForwardLink; Link != &List->ListHead && Count < 64;
           Link = Link->ForwardLink, ++Count) {
        const auto *Node = reinterpret_cast<const HEAP_LIST_NODE *>(Link);
        const auto *Data = HEAP_LIST_NODE_DATA(Node);
        Add("node " + Hex(Node->Header.Signature) + " " + Hex(Node->Header.Handle) + " " + Hex(Node->Header.Size) +
            " " + Hex(Node->Header.PoolKind) + " " + Hex(Node->Header.State) + " " +
            Bytes(std::vector<uint8_t>(Data, Data + Node->Header.Size)) +
            (Link->ForwardLink->BackLink == Link ? "" : " broken back link"));
      }
    }
  }
};

// SETTINGS_IMAGE names the image; else the configuration's image
// (SettingsDxe.efi for the shipped one) beside this binary, as a fuzzing
// service ships the two; else the image of the build.
std::string ImagePath() {
  const char *Path = std::getenv("SETTINGS_IMAGE");
  if (Path != nullptr && *Path != '\0') {
    return Path;
  }
  std::error_code Error;
  const std::filesystem::path Beside =
      std::filesystem::read_symlink("/proc/self/exe", Error).parent_path() / SETTINGS_IMAGE_NAME;
  if (!Error && std::filesystem::is_regular_file(Beside, Error)) {
    return Beside.string();
  }
  return SETTINGS_EFI_IMAGE_PATH;
}

}  // namespace

// The runner lives for the whole process and the emulator allocates as the
// guest touches host pages, so an input rarely frees all it allocated;
// libFuzzer would then scan for leaks after nearly every input, which costs
// more than the input itself. The driver's host build is leak-checked by
// every other target; here the check is off, whatever the command line.
extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  static std::vector<char *> Arguments(*Argv, *Argv + *Argc);
  static char NoLeakCheck[] = "-detect_leaks=0";
  Arguments.push_back(NoLeakCheck);
  Arguments.push_back(nullptr);
  *Argc = static_cast<int>(Arguments.size() - 1);
  *Argv = Arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The image is loaded and relocated once per process; before every input
  // the runner puts it back as loaded, so that each image run is a first
  // load, as the host run is after its module state is put back. Only the
  // instructions the runner serves are looked at: nothing here counts them.
  static image::ImageRunner Runner(image::ReadImageFile(ImagePath()), image::ImageRunner::Counting::None);
  Runner.Reset();
  Input In(Data, Size);
  const Scenario S = Decode(In);

  const std::vector<std::string> Host = Run(S, nullptr).Lines();
  std::vector<std::string> Shipped;
  try {
    Shipped = Run(S, &Runner).Lines();
  } catch (const image::ImageFault &Fault) {
    FUZZ_CHECK(false, "%s", Fault.what());
  }
  for (size_t Line = 0; Line < Host.size() || Line < Shipped.size(); ++Line) {
    const std::string HostLine = Line < Host.size() ? Host[Line] : "(nothing)";
    const std::string ImageLine = Line < Shipped.size() ? Shipped[Line] : "(nothing)";
    FUZZ_CHECK(HostLine == ImageLine, "line %zu: host \"%.100s\", image \"%.100s\"", Line + 1, HostLine.c_str(),
               ImageLine.c_str());
  }
  return 0;
}
