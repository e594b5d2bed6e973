// SPDX-License-Identifier: BSD-2-Clause-Patent
// What every fuzz target shares: a reader over the fuzzer's bytes, a fresh
// simulated platform per input, buffers of exactly the size they claim (so
// that AddressSanitizer sees the first byte past their end), and checks that
// end the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Simulator/Firmware.h"
#include "Simulator/Machine.h"
#include "Simulator/SuperIo.h"
#include "Tests/Common/PlatformSwitches.h"
#include "SettingsCatalogue.h"
#include "Simulator/Platform/PlatformValues.h"

extern "C" {
#include "Kit/Uefi.h"
#include "SettingsHook.h"
}

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace fuzz {

// An invariant that failed: say which and stop, so that the fuzzer keeps the
// input as a finding.
[[noreturn]] inline void Fail(const char *File, int Line, const char *What, const std::string &Detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s%s%s\n", File, Line, What, Detail.empty() ? "" : ": ",
               Detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(Condition, ...)                                             \
  do {                                                                         \
    if (!(Condition)) {                                                        \
      ::fuzz::Fail(__FILE__, __LINE__, #Condition, ::fuzz::Text(__VA_ARGS__)); \
    }                                                                          \
  } while (0)

inline std::string Text() { return {}; }
template <typename... Args>
std::string Text(const char *Format, Args... Arguments) {
  if constexpr (sizeof...(Args) == 0) {
    return Format;
  } else {
    char Buffer[256];
    std::snprintf(Buffer, sizeof(Buffer), Format, Arguments...);
    return Buffer;
  }
}

// Takes values from the front of the input; once it is used up every value
// reads as 0, so any input is a complete description.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}

  size_t Left() const { return Size_ - Pos_; }
  bool Empty() const { return Pos_ == Size_; }

  uint8_t U8() { return Pos_ < Size_ ? Data_[Pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32); }
  bool Bit() { return (U8() & 1) != 0; }
  // One of Count choices.
  unsigned Pick(unsigned Count) { return U8() % Count; }

  // Up to Count bytes, fewer when the input ends first.
  std::vector<uint8_t> Bytes(size_t Count) {
    const size_t Taken = Count < Left() ? Count : Left();
    std::vector<uint8_t> Out(Data_ + Pos_, Data_ + Pos_ + Taken);
    Pos_ += Taken;
    return Out;
  }
  std::vector<uint8_t> Rest() { return Bytes(Left()); }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Pos_ = 0;
};

// A heap block of exactly Size bytes: one byte beyond it is an
// AddressSanitizer finding. Size 0 gives a pointer that must not be read.
class ExactBuffer {
 public:
  explicit ExactBuffer(size_t Size, uint8_t Fill = 0) : Size_(Size), Bytes_(new uint8_t[Size]) {
    std::memset(Bytes_.get(), Fill, Size);
  }
  explicit ExactBuffer(const std::vector<uint8_t> &Content) : ExactBuffer(Content.size()) {
    if (!Content.empty()) {
      std::memcpy(Bytes_.get(), Content.data(), Content.size());
    }
  }
  uint8_t *Data() { return Bytes_.get(); }
  const uint8_t *Data() const { return Bytes_.get(); }
  size_t Size() const { return Size_; }
  std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(Bytes_.get(), Bytes_.get() + Size_); }

 private:
  size_t Size_;
  std::unique_ptr<uint8_t[]> Bytes_;
};

// A platform as a first load of the image finds it: the driver's module
// globals put back, a new machine and firmware, both current. The processor
// carries a supported signature and plays the simulator, so an error stop
// shows its code and returns.
struct Platform {
  Platform() {
    sim::ResetModuleState();
    Machine.MakeCurrent();
    Firmware.MakeCurrent();
    Machine.SetSignature(platform::kSupportedSignatures[0]);
  }

  // An entry that fails unloads the image and poisons its module globals.
  EFI_STATUS Load() { return Firmware.StartImage(ImageEntryPoint); }

  // The HOB list as the given bytes in a block of exactly their size.
  void InstallExactHobList(const std::vector<uint8_t> &Bytes) {
    HobList = std::make_unique<ExactBuffer>(Bytes);
    Firmware.SetConfigurationTable(platform::kHobListGuid, HobList->Data());
  }

  // Declared first, so that it outlives the firmware that points at it.
  std::unique_ptr<ExactBuffer> HobList;
  sim::Machine Machine;
  sim::Firmware Firmware;
};

// How the board presents pin 60 of its management controller.
enum class Pin60 : uint8_t { NoController, InputLow, InputHigh, OutputLow, OutputHigh };
constexpr unsigned kPin60Choices = 5;

inline void AttachPin60(sim::Machine &M, Pin60 Mode) {
  static constexpr sim::PinState States[] = {sim::PinState::InputLow, sim::PinState::InputHigh,
                                             sim::PinState::OutputLow, sim::PinState::OutputHigh};
  if (Mode != Pin60::NoController) {
    sim::AttachBoardController(M, States[static_cast<unsigned>(Mode) - 1]);
  }
}

// What the board override leaves in option 238 (record offset 343): 0 when
// the pin reads low, 1 for an input reading high, the byte as it was for an
// output driven high (and for a board without a controller, whose ports read
// all ones).
inline uint8_t Option238After(Pin60 Mode, uint8_t Before) {
  switch (Mode) {
    case Pin60::InputLow:
    case Pin60::OutputLow:
      return 0;
    case Pin60::InputHigh:
      return 1;
    default:
      return Before;
  }
}

constexpr size_t kOption238Offset = 343;

// The platform's configuration database as the family hook may meet it:
// laid out for it (the four tokens with their sizes, alone or among tokens of
// other drivers) or not (one of them missing or of another size, or none).
// Returns whether it is laid out for the hook. The sizes are the documents'.
enum class PcdLayout : uint8_t { Four, Crowded, OneMissing, OneResized, Empty };
constexpr unsigned kPcdLayoutChoices = 5;

inline bool ApplyPcdLayout(sim::Firmware &F, PcdLayout Layout, unsigned Which) {
  const platform::PcdToken &Token = platform::kFamilyTokens[Which % std::size(platform::kFamilyTokens)];
  F.PcdSizes.clear();
  if (Layout == PcdLayout::Empty) {
    return false;
  }
  for (const platform::PcdToken &T : platform::kFamilyTokens) {
    F.PcdSizes[T.Number] = T.Size;
  }
  switch (Layout) {
    case PcdLayout::Crowded:
      // Neighbours on both sides of each, and past the highest.
      for (const platform::PcdToken &T : platform::kFamilyTokens) {
        F.PcdSizes[T.Number - 1] = 8;
        F.PcdSizes[T.Number + 1] = 2;
      }
      F.PcdSizes[1] = 4;
      F.PcdSizes[1000] = 1;
      return true;
    case PcdLayout::OneMissing:
      F.PcdSizes.erase(Token.Number);
      F.PcdSizes[Token.Number + 1] = Token.Size;
      return false;
    case PcdLayout::OneResized:
      F.PcdSizes[Token.Number] = Token.Size == 8 ? 4 : 8;
      return false;
    default:
      return true;
  }
}

// A PCD protocol of the platform's own in front of the database, whose walk
// cannot run: a member it needs left NULL (Which % 3: both, GetNextToken,
// GetSize), or GetNextToken failing with a status other than the end of the
// space, at once or later in the walk. The four stay in the database by
// number. Returns the one message the family hook must print, as the
// hand-over README gives it.
enum class PcdWalk : uint8_t { MembersMissing, Fails };

inline std::string ApplyPcdWalk(sim::Firmware &F, PcdWalk Walk, unsigned Which) {
  const std::string Tail = ", no token is written\n";
  if (Walk == PcdWalk::MembersMissing) {
    static const char *const kMissing[] = {"GetNextToken and GetSize", "GetNextToken", "GetSize"};
    const unsigned Kind = Which % 3;
    if (Kind != 2) {
      F.PcdProtocol()->GetNextToken = nullptr;
    }
    if (Kind != 1) {
      F.PcdProtocol()->GetSize = nullptr;
    }
    return std::string("PCD ") + kMissing[Kind] + ": Unsupported" + Tail;
  }
  F.PcdNextTokenError = (Which & 1) != 0 ? platform::kDeviceError : platform::kUnsupported;
  static const UINTN kFrom[] = {0, 486, 559};
  F.PcdNextTokenErrorFrom = kFrom[(Which >> 1) % 3];
  return std::string("PCD GetNextToken: ") + ((Which & 1) != 0 ? "Device Error" : "Unsupported") + Tail;
}

inline const std::u16string kSettingsVariableName = u"UlxSetupRqw";
inline const EFI_GUID kSettingsVariableGuid = platform::kSettingsVariableGuid;
inline const EFI_GUID kSettingsHookGuid = platform::kSettingsHookProtocolGuid;

// The driver's record after a load, or an empty vector when it has none.
std::vector<uint8_t> RecordBytes();

// The record a load without a stored variable leaves on a board with pin 60
// in the given state, taken from a load on a platform of its own. Every
// other defaults path must give exactly this record. Call PrepareDefaults
// before making the input's platform: the first call loads the driver.
void PrepareDefaults();
const std::vector<uint8_t> &DefaultsRecord(Pin60 Mode);

// What a load without the debug tool may touch on the machine: the Super
// I/O ports (and reads of the POST port, which pace its entry sequence), the
// error stop's writes to the POST ports where one is expected, no memory-
// mapped register and no debug, control or model-specific register write
// but those of arming the tool in a build that needs no mark for it.
void CheckLoadStaysOnItsPorts(const sim::Machine &M, bool ErrorStopExpected);

// The variable store is only read: no SetVariable, and the stored bytes as
// they were put there.
void CheckVariableStoreUntouched(const sim::Firmware &F, const std::vector<uint8_t> *Expected);

}  // namespace fuzz
