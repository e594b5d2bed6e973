// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DriverRun.h"

#include <cstring>

#include "Driver.h"
#include "Simulator/Firmware.h"
#include "Simulator/Machine.h"
#include "Simulator/SuperIo.h"

namespace tool {

namespace {

const std::u16string kVariableName = u"UlxSetupRqw";
// The driver's own names, from its public headers.
constexpr EFI_GUID kVariableGuid = SETTINGS_VARIABLE_GUID;
constexpr EFI_GUID kHookGuid = SETTINGS_HOOK_PROTOCOL_GUID;

// A load makes a few hundred port accesses; an error stop's display loop
// makes them without end. The budget ends such a run instead of the tool.
constexpr uint64_t kPortWriteBudget = 1000000;

// Every run is made current, so only one may exist at a time.
bool gRunActive = false;

}  // namespace

const char *BoardName(Board B) {
  switch (B) {
    case Board::NoController:
      return "no controller";
    case Board::InputLow:
      return "pin 60 input low";
    case Board::InputHigh:
      return "pin 60 input high";
    case Board::OutputLow:
      return "pin 60 output low";
    case Board::OutputHigh:
      return "pin 60 output high";
  }
  return "?";
}

// The spelling must match exactly; other text, the empty string included, gives nullopt and leaves
// the message to the caller.
std::optional<Board> BoardFromPin60(const std::string &Text) {
  const std::map<std::string, Board> Names = {{"none", Board::NoController},
                                              {"input-low", Board::InputLow},
                                              {"input-high", Board::InputHigh},
                                              {"output-low", Board::OutputLow},
                                              {"output-high", Board::OutputHigh}};
  const auto Found = Names.find(Text);
  return Found == Names.end() ? std::nullopt : std::optional<Board>(Found->second);
}

DriverRun::DriverRun(const std::optional<Bytes> &Stored, Board B, uint32_t Signature)
    : Machine_(std::make_unique<sim::Machine>()), Firmware_(std::make_unique<sim::Firmware>()) {
  if (gRunActive) {
    throw std::logic_error("two driver runs at once");
  }
  gRunActive = true;
  // The order matters: the module state is reset and both simulations are made current before
  // ImageEntryPoint runs, as the driver's code works on them.
  sim::ResetModuleState();
  Machine_->MakeCurrent();
  Firmware_->MakeCurrent();
  Machine_->SetSignature(Signature);
  Machine_->PortWriteBudget = kPortWriteBudget;
  switch (B) {
    case Board::NoController:
      break;
    case Board::InputLow:
      sim::AttachBoardController(*Machine_, sim::PinState::InputLow);
      break;
    case Board::InputHigh:
      sim::AttachBoardController(*Machine_, sim::PinState::InputHigh);
      break;
    case Board::OutputLow:
      sim::AttachBoardController(*Machine_, sim::PinState::OutputLow);
      break;
    case Board::OutputHigh:
      sim::AttachBoardController(*Machine_, sim::PinState::OutputHigh);
      break;
  }
  if (Stored) {
    Firmware_->SetStoredVariable(kVariableName, kVariableGuid, *Stored);
  }

  EFI_STATUS Status;
  try {
    Status = ImageEntryPoint(Firmware_->ImageHandle(), Firmware_->SystemTable());
  } catch (const sim::RunStopped &Stop) {
    // A constructor that throws gets no destructor call, so the flag is cleared by hand here and
    // in the check below; otherwise each later run would be refused.
    gRunActive = false;
    throw std::runtime_error(std::string("the driver stopped during its load: ") + Stop.what());
  }
  for (const sim::DebugMessage &Message : Firmware_->Messages) {
    Messages_.push_back(Message.Text);
  }
  Hook_ = Firmware_->Find(kHookGuid);
  // The load is judged by what it left behind; the status only goes into the message.
  if (mSettingsRecord == nullptr || Hook_ == nullptr) {
    gRunActive = false;
    throw std::runtime_error("the driver load ended without its record and hook protocol (status " +
                             sim::StatusText(Status) + ")");
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(mSettingsRecord);
  // Record_ is a copy, so Record() keeps showing the state right after the load, whatever later
  // hook calls do to the driver's own record.
  Record_.assign(Bytes, Bytes + SETTINGS_RECORD_SIZE);
}

DriverRun::~DriverRun() { gRunActive = false; }

void DriverRun::InvokeHook(uint64_t HookId, void *Params) {
  HOOK_DATA Data{};
  Data.Params = Params;
  auto *Protocol = static_cast<SETTINGS_HOOK_PROTOCOL *>(Hook_);
  try {
    Protocol->InvokeHook(Protocol, &Data, HookId);
  } catch (const sim::RunStopped &Stop) {
    // The flag is not cleared here: the object is complete by now, so its destructor does that.
    throw std::runtime_error(std::string("the driver stopped in a hook call: ") + Stop.what());
  }
}

Bytes DriverRun::OptionTable() {
  Bytes Table(OPTION_TABLE_CAPACITY, 0);
  UINT32 Capacity = static_cast<UINT32>(Table.size());
  OPTION_TABLE_REQUEST Request{Table.data(), &Capacity};
  InvokeHook(HOOK_ID_OPTION_TABLE, &Request);
  // The hook gets Capacity by pointer and can change it. Any other value afterwards means that the
  // table was not delivered for this buffer size, so the buffer is not returned.
  if (Capacity != OPTION_TABLE_CAPACITY) {
    throw std::runtime_error("the option table hook asked for " + std::to_string(Capacity) + " bytes");
  }
  return Table;
}

std::vector<DriverRun::PcdAccess> DriverRun::FamilyTokens(const std::map<uint64_t, uint64_t> &Tokens) {
  for (const auto &[Token, Value] : Tokens) {
    Firmware_->Pcd[static_cast<UINTN>(Token)] = Value;
  }
  // Calls recorded earlier are dropped, so the result holds only those of the hook call that
  // follows.
  Firmware_->PcdCalls.clear();
  InvokeHook(HOOK_ID_FAMILY_TOKENS, nullptr);
  std::vector<PcdAccess> Calls;
  for (const sim::PcdCall &Call : Firmware_->PcdCalls) {
    Calls.push_back({Call.Op, Call.Token, Call.Value});
  }
  return Calls;
}

// The temporary run lives to the end of the return expression, so its record is copied out before
// the run is destroyed and another may start.
Bytes DriverDefaults(Board B) { return DriverRun(std::nullopt, B).Record(); }

}  // namespace tool
