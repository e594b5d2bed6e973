// SPDX-License-Identifier: BSD-2-Clause-Patent
// The support operations that only a board's devices and a platform's
// switches drive: width-dispatched port and memory-mapped access with any
// width code, address and value; the direct UART, the serial library's
// UART and the port redirect printing any text against a line status that
// answers anything (ready at once, late, or never), the direct UART with
// the build's settings and with any base, I/O or memory-mapped; the
// channel walk over any list of channels that answer anything; and the
// delay with any P-state registers. Every device answer is a fuzz byte.
//
// Invariants: an accepted width code makes exactly one access of its width
// at the address, sends the low bytes of the value or stores exactly the
// bytes read and nothing beyond them; a refused one makes no access, shows
// the operation's code on the POST ports when the build's error stop is on
// and leaves the value as it was; a UART sends every byte (a line feed
// after a carriage return) once its line status shows the bit it waits
// for, polls no more than its limit and drops the byte (the serial
// library: the rest) when the limit is reached; the port redirect brackets
// the text with its two markers; the walk asks every channel once, and
// when one said yes every channel again and initialises exactly those that
// said yes the second time; the delay waits until the counter passes the
// ticks the P-state's clock gives for the time, and no longer.
#include <array>
#include <deque>
#include <utility>

#include "DebugChannels/DebugChannels.h"
#include "ErrorStop/ErrorStop.h"
#include "ErrorStop/ProcessorDelay.h"
#include "FuzzSupport.h"
#include "Kit/Serial.h"

namespace {

using fuzz::Input;

// Answers every read from a script, a byte at a time, then Count times with
// one byte, then with all ones; takes writes. A UART that stays busy for
// its whole poll limit is a choice of the input, not the end of every
// short one.
class ScriptedDevice : public sim::BusDevice {
 public:
  ScriptedDevice(std::deque<uint8_t> Answers, uint8_t Then, unsigned Count)
      : Answers_(std::move(Answers)), Then_(Then), Count_(Count) {}
  uint32_t Read(uint64_t, unsigned Width) override {
    uint32_t Value = 0;
    for (unsigned Byte = 0; Byte < Width; ++Byte) {
      uint8_t Next = 0xFF;
      if (!Answers_.empty()) {
        Next = Answers_.front();
        Answers_.pop_front();
      } else if (Count_ > 0) {
        Next = Then_;
        --Count_;
      }
      Value |= static_cast<uint32_t>(Next) << (8 * Byte);
    }
    return Value;
  }
  void Write(uint64_t, unsigned, uint32_t) override {}

 private:
  std::deque<uint8_t> Answers_;
  uint8_t Then_;
  unsigned Count_;
};

// Every port and every memory-mapped address answers from the script.
void AttachScript(fuzz::Platform &P, Input &In) {
  std::deque<uint8_t> Answers;
  for (unsigned Count = In.U8(); Count > 0; --Count) {
    Answers.push_back(In.U8());
  }
  // Busy answers beyond a hundred or so reach nothing new but a poll limit:
  // the direct UART's 2000 and the serial library's 65535, just under or at.
  const uint8_t Then = In.U8();
  const unsigned Choice = In.Pick(16);
  const unsigned Count = Choice < 14 ? In.U8() : (Choice == 14 ? 1999 + In.Bit() : 65534 + In.Bit());
  auto Device = std::make_shared<ScriptedDevice>(std::move(Answers), Then, Count);
  P.Machine.AttachPort(0, 0x10000, Device);
  P.Machine.AttachMmio(0, ~uint64_t{0}, Device);
}

constexpr uint32_t kAccepted[] = {1, 2, 3, 0x81, 0x82, 0x83};

ACCESS_WIDTH PickWidth(Input &In) {
  const unsigned Choice = In.Pick(8);
  return Choice < 6 ? kAccepted[Choice] : (Choice == 6 ? In.U8() : In.U32());
}

// Bytes an accepted code moves; 0 for a refused one.
unsigned WidthBytes(ACCESS_WIDTH Width) {
  switch (Width) {
    case 1:
    case 0x81:
      return 1;
    case 2:
    case 0x82:
      return 2;
    case 3:
    case 0x83:
      return 4;
    default:
      return 0;
  }
}

// The error stop's two writes for Code, when the build has it on.
std::vector<sim::Access> ErrorStopShows(uint32_t Code) {
  if (!platform::switches::kErrorTrapEnable) {
    return {};
  }
  return {{sim::AccessKind::PortWrite, 2, 0xE0, 0xDEAD}, {sim::AccessKind::PortWrite, 4, 0x80, Code}};
}

std::vector<sim::Access> BusTrace(const sim::Machine &M) {
  return M.TraceOf(
      {sim::AccessKind::PortRead, sim::AccessKind::PortWrite, sim::AccessKind::MmioRead, sim::AccessKind::MmioWrite});
}

void WidthAccess(fuzz::Platform &P, Input &In) {
  const unsigned Operation = In.Pick(4);
  const ACCESS_WIDTH Width = PickWidth(In);
  const uint64_t Address = Operation < 2 ? In.U16() : In.U64();
  const uint64_t Value = In.U64();
  uint8_t Bytes[8];
  std::memcpy(Bytes, &Value, sizeof(Bytes));
  const unsigned Size = WidthBytes(Width);
  P.Machine.Trace.clear();
  static constexpr sim::AccessKind kKinds[] = {sim::AccessKind::PortRead, sim::AccessKind::PortWrite,
                                               sim::AccessKind::MmioRead, sim::AccessKind::MmioWrite};
  static constexpr uint32_t kCodes[] = {0x10133, 0x10170, 0x10314, 0x10355};
  switch (Operation) {
    case 0:
      AccessIoRead(Width, static_cast<UINT16>(Address), Bytes, NULL);
      break;
    case 1:
      AccessIoWrite(Width, static_cast<UINT16>(Address), Bytes, NULL);
      break;
    case 2:
      AccessMmioRead(Width, Address, Bytes, NULL);
      break;
    default:
      AccessMmioWrite(Width, Address, Bytes, NULL);
      break;
  }
  const std::vector<sim::Access> Trace = BusTrace(P.Machine);
  uint8_t Want[8];
  std::memcpy(Want, &Value, sizeof(Want));
  if (Size == 0) {
    FUZZ_CHECK(Trace == ErrorStopShows(kCodes[Operation]), "width 0x%x refused with %zu accesses", Width, Trace.size());
  } else {
    FUZZ_CHECK(Trace.size() == 1 && Trace[0].Kind == kKinds[Operation] && Trace[0].Width == Size &&
                   Trace[0].Address == Address,
               "width 0x%x: %zu accesses", Width, Trace.size());
    const uint64_t Mask = Size == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * Size)) - 1;
    if (Operation % 2 == 1) {
      FUZZ_CHECK(Trace[0].Value == (Value & Mask), "value sent");
    } else {
      for (unsigned Byte = 0; Byte < Size; ++Byte) {
        Want[Byte] = static_cast<uint8_t>(Trace[0].Value >> (8 * Byte));
      }
    }
  }
  FUZZ_CHECK(std::memcmp(Bytes, Want, sizeof(Want)) == 0, "the value's bytes after width 0x%x", Width);
}

// The bytes a UART print sends: every line feed after a carriage return.
std::vector<uint8_t> WithCarriageReturns(const std::vector<uint8_t> &Text) {
  std::vector<uint8_t> Out;
  for (uint8_t Byte : Text) {
    if (Byte == '\n') {
      Out.push_back('\r');
    }
    Out.push_back(Byte);
  }
  return Out;
}

// Walks the trace of a direct UART print as the documented polling gives
// it: per byte up to 2000 reads of the line status, and the byte written
// to the data register after the first read that shows THRE.
void CheckDirectUart(const std::vector<sim::Access> &Trace, const std::vector<uint8_t> &Sent, uint64_t Base) {
  const bool Mapped = Base > 0xFFFF;
  const auto Read = Mapped ? sim::AccessKind::MmioRead : sim::AccessKind::PortRead;
  const auto Write = Mapped ? sim::AccessKind::MmioWrite : sim::AccessKind::PortWrite;
  const uint64_t Lsr = Mapped ? Base + 0x14 : static_cast<uint16_t>(Base + 5);
  const uint64_t Thr = Mapped ? Base : static_cast<uint16_t>(Base);
  size_t At = 0;
  for (uint8_t Byte : Sent) {
    bool Ready = false;
    for (unsigned Poll = 0; Poll < 2000 && !Ready; ++Poll, ++At) {
      FUZZ_CHECK(At < Trace.size() && Trace[At] == (sim::Access{Read, 1, Lsr, Trace[At].Value}), "poll %u", Poll);
      Ready = (Trace[At].Value & 0x20) != 0;
    }
    if (Ready) {
      FUZZ_CHECK(At < Trace.size() && Trace[At] == (sim::Access{Write, 1, Thr, Byte}), "byte 0x%02x", Byte);
      ++At;
    }
  }
  FUZZ_CHECK(At == Trace.size(), "%zu accesses after the text", Trace.size() - At);
}

// The serial library: with no text nothing at all; with none to send it
// waits for THRE and TEMT once; otherwise per group of 16 bytes it waits for
// TEMT (at most 65535 reads) and then writes the group, and gives up at the
// first wait that runs out.
void CheckSerialLib(const std::vector<sim::Access> &Trace, const uint8_t *Text, const std::vector<uint8_t> &Bytes,
                    const UINTN *Written) {
  size_t At = 0;
  auto Wait = [&](uint8_t Mask) {
    for (unsigned Poll = 0; Poll < 65535; ++Poll, ++At) {
      FUZZ_CHECK(At < Trace.size() && Trace[At] == (sim::Access{sim::AccessKind::PortRead, 1, 0x3FD, Trace[At].Value}),
                 "serial poll %u", Poll);
      if ((Trace[At].Value & Mask) == Mask) {
        ++At;
        return true;
      }
    }
    return false;
  };
  UINTN Want = 0;
  if (Text == nullptr) {
  } else if (Bytes.empty()) {
    (void)Wait(0x60);
  } else {
    Want = Bytes.size();
    for (size_t Sent = 0; Sent < Bytes.size();) {
      if (!Wait(0x40)) {
        Want = 0;
        break;
      }
      for (size_t Index = 0; Index < 16 && Sent < Bytes.size(); ++Index, ++Sent, ++At) {
        FUZZ_CHECK(At < Trace.size() && Trace[At] == (sim::Access{sim::AccessKind::PortWrite, 1, 0x3F8, Bytes[Sent]}),
                   "serial byte %zu", Sent);
      }
    }
  }
  FUZZ_CHECK(At == Trace.size(), "%zu serial accesses after the text", Trace.size() - At);
  FUZZ_CHECK(Written == nullptr || *Written == Want, "serial write reported %zu bytes", static_cast<size_t>(*Written));
}

// A text short enough that a UART that never gets ready costs little.
std::vector<uint8_t> PickText(Input &In) {
  std::vector<uint8_t> Text = In.Bytes(In.U8() % 24);
  if (In.Bit() && !Text.empty()) {
    Text[In.U8() % Text.size()] = '\n';
  }
  return Text;
}

void Print(fuzz::Platform &P, Input &In) {
  const unsigned Channel = In.Pick(5);
  const std::vector<uint8_t> Content = PickText(In);
  fuzz::ExactBuffer Text(Content);
  P.Machine.Trace.clear();
  if (Channel == 0) {
    // The direct UART with the build's settings.
    mDirectUartChannel.Print(Text.Data(), Text.Size());
    CheckDirectUart(BusTrace(P.Machine), WithCarriageReturns(Content), platform::switches::kDirectUartBase);
  } else if (Channel == 1) {
    // The direct UART at any base: an I/O UART's port is the low 16 bits.
    DEBUG_CHANNEL_SETTINGS Settings = {};
    Settings.DirectUartBase = In.Bit() ? In.U16() : (In.Bit() ? 0x10000 + In.U32() : In.U64());
    if (In.Bit()) {
      DirectUartPrintWith(&Settings, Text.Data(), Text.Size());
      CheckDirectUart(BusTrace(P.Machine), WithCarriageReturns(Content), Settings.DirectUartBase);
    } else {
      const uint8_t Byte = Content.empty() ? 0 : Content[0];
      const bool Sent = DirectUartPutCharWith(&Settings, Byte);
      const std::vector<sim::Access> Trace = BusTrace(P.Machine);
      CheckDirectUart(Trace, {Byte}, Settings.DirectUartBase);
      FUZZ_CHECK(Sent == (!Trace.empty() && (Trace.back().Kind == sim::AccessKind::PortWrite ||
                                             Trace.back().Kind == sim::AccessKind::MmioWrite)));
    }
  } else if (Channel == 2) {
    const uint8_t Byte = Content.empty() ? 'x' : Content[0];
    const bool Sent = DirectUartPutChar(Byte);
    const std::vector<sim::Access> Trace = BusTrace(P.Machine);
    CheckDirectUart(Trace, {Byte}, platform::switches::kDirectUartBase);
    FUZZ_CHECK(Sent == (!Trace.empty() && (Trace.back().Kind == sim::AccessKind::PortWrite ||
                                           Trace.back().Kind == sim::AccessKind::MmioWrite)));
  } else if (Channel == 3) {
    // The serial library, also without text.
    const uint8_t *Pointer = In.Pick(8) == 0 ? nullptr : Text.Data();
    if (In.Bit()) {
      mSerialLibChannel.Print(Pointer, Text.Size());
      CheckSerialLib(BusTrace(P.Machine), Pointer, Content, nullptr);
    } else {
      const UINTN Written = SerialPortWrite(Pointer, Text.Size());
      CheckSerialLib(BusTrace(P.Machine), Pointer, Content, &Written);
    }
  } else {
    // The port redirect on any port.
    DEBUG_CHANNEL_SETTINGS Settings = {};
    Settings.PortRedirectPort = In.Bit() ? platform::switches::kPortRedirectPort : In.U16();
    if (Settings.PortRedirectPort == platform::switches::kPortRedirectPort && In.Bit()) {
      mPortRedirectChannel.Print(Text.Data(), Text.Size());
    } else {
      PortRedirectPrintWith(&Settings, Text.Data(), Text.Size());
    }
    std::vector<sim::Access> Want = {{sim::AccessKind::PortWrite, 4, Settings.PortRedirectPort, 0x5F535452}};
    for (uint8_t Byte : Content) {
      Want.push_back({sim::AccessKind::PortWrite, 1, Settings.PortRedirectPort, Byte});
    }
    Want.push_back({sim::AccessKind::PortWrite, 4, Settings.PortRedirectPort, 0x5F454E44});
    FUZZ_CHECK(BusTrace(P.Machine) == Want, "the port redirect's writes");
  }
  FUZZ_CHECK(Text.Copy() == Content, "the text changed");
}

// Channels whose answers come from the input; each is a record of its own,
// as the walk sees them.
constexpr unsigned kMaxChannels = 8;
struct ScriptedChannel {
  bool Answers[2];
  unsigned Asked, Initialized;
};
ScriptedChannel gChannels[kMaxChannels];

template <unsigned N>
BOOLEAN EFIAPI ScriptedIsSupported() {
  ScriptedChannel &C = gChannels[N];
  const bool Answer = C.Answers[C.Asked < 2 ? C.Asked : 1];
  ++C.Asked;
  return Answer ? TRUE : FALSE;
}
template <unsigned N>
VOID EFIAPI ScriptedInitialize() {
  ++gChannels[N].Initialized;
}
template <unsigned... N>
constexpr std::array<DEBUG_CHANNEL, sizeof...(N)> MakeChannels(std::integer_sequence<unsigned, N...>) {
  return {{{ScriptedIsSupported<N>, ScriptedInitialize<N>, DebugChannelNoFilter, SerialLibPrint}...}};
}
constexpr std::array<DEBUG_CHANNEL, kMaxChannels> kChannels =
    MakeChannels(std::make_integer_sequence<unsigned, kMaxChannels>());

void Walk(Input &In) {
  const unsigned Count = In.Pick(kMaxChannels + 1);
  const DEBUG_CHANNEL *List[kMaxChannels + 1] = {};
  bool Any = false;
  for (unsigned Index = 0; Index < Count; ++Index) {
    const uint8_t Answers = In.U8();
    gChannels[Index] = {{(Answers & 1) != 0, (Answers & 2) != 0}, 0, 0};
    Any = Any || (Answers & 1) != 0;
    List[Index] = &kChannels[Index];
  }
  FUZZ_CHECK(InitializeDebugChannels(List) == EFI_SUCCESS);
  for (unsigned Index = 0; Index < Count; ++Index) {
    const ScriptedChannel &C = gChannels[Index];
    FUZZ_CHECK(C.Asked == (Any ? 2u : 1u), "channel %u asked %u times", Index, C.Asked);
    FUZZ_CHECK(C.Initialized == (Any && C.Answers[1] ? 1u : 0u), "channel %u initialised %u times", Index,
               C.Initialized);
  }
}

void Delay(fuzz::Platform &P, Input &In) {
  const uint64_t Status = In.U64();
  const uint32_t PState = static_cast<uint32_t>(Status & 7);
  const uint64_t Definition = In.U64();
  const uint64_t Microseconds = In.U8();
  P.Machine.Msrs[0xC0010063] = Status;
  P.Machine.Msrs[0xC0010064 + PState] = Definition;
  // A counter that does not wrap within the wait, and advances fast enough
  // that the longest wait takes some thousand rounds.
  P.Machine.Tsc = In.U64() >> 1;
  P.Machine.TscPerRead = 1000 + In.U16();
  P.Machine.TscPerPause = 1000 + In.U16();
  // The clock: 200 MHz per FID step, divided by the DID (0 taken as 1).
  const uint64_t Fid = Definition & 0xFF;
  const uint64_t Did = ((Definition >> 8) & 0x3F) == 0 ? 1 : (Definition >> 8) & 0x3F;
  const uint64_t Ticks = Fid * 200000000u / Did * Microseconds / 1000000u;
  P.Machine.Trace.clear();
  FUZZ_CHECK(DelayMicroseconds(Microseconds) == Microseconds);
  std::vector<uint64_t> Reads;
  for (const sim::Access &A : P.Machine.Trace) {
    if (A.Kind == sim::AccessKind::TscRead) {
      Reads.push_back(A.Value);
    }
  }
  FUZZ_CHECK(Reads.size() >= 2, "%zu counter reads", Reads.size());
  const uint64_t End = Reads[0] + Ticks;
  // Every read but the last is at or before the end, the last past it.
  for (size_t Index = 1; Index + 1 < Reads.size(); ++Index) {
    FUZZ_CHECK(Reads[Index] <= End, "read %zu past the end and still waiting", Index);
  }
  FUZZ_CHECK(Reads.back() > End, "returned before the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In(Data, Size);
  fuzz::Platform P;
  AttachScript(P, In);
  for (unsigned Step = 0; Step < 16 && !In.Empty(); ++Step) {
    switch (In.Pick(4)) {
      case 0:
        WidthAccess(P, In);
        break;
      case 1:
        Print(P, In);
        break;
      case 2:
        Walk(In);
        break;
      default:
        Delay(P, In);
        break;
    }
  }
  return 0;
}
