// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware debug tool's shared buffer: any size, signature, capacity,
// fill, enable and buffering flags and filter, behind an earlier buffer of
// the same handle or not, with the tool's DR2 and DR3 marks present or not;
// then prints of any length (and without text) and filter queries through
// the channel's record, and prints through the other channels. The tool
// fights back: inside any trap of a print it may rewrite any field of its
// buffer (signature, capacity, fill, the switches, the filter) or any byte
// of it, data area included.
//
// Invariants: the load arms the tool's breakpoint exactly when the tool has
// marked DR2 and it is not armed yet, writing the documented values in the
// documented order, and otherwise writes no debug, control or
// model-specific register; nothing outside the buffer's pool node or the
// text is read or
// written (AddressSanitizer, and a byte-for-byte model of the buffer after
// every call); the trapped writes carry exactly the documented requests,
// and a full data area is handed over with the bytes the model holds; a
// buffered print makes one 16-bit write to the mark port and no other port
// access; the filter is reported only from a buffer the channel accepts;
// the other channels send exactly the text's bytes to their data port; a
// capacity the tool rewrites never moves a store, counting from the next
// print only once it is checked against the buffer's size.
#include <optional>

#include "HeapList/HeapListLibrary.h"
#include "DebugChannels/DebugChannels.h"
#include "FuzzSupport.h"

namespace {

using fuzz::Input;

constexpr uint32_t kToolHandle = 0xA014;
constexpr uint32_t kToolSignature = 0xDB1099CC;
constexpr size_t kCapacityAt = 0x06, kFillAt = 0x08, kEnabledAt = 0x0A, kBufferedAt = 0x12, kFilterAt = 0x18;
constexpr size_t kDataAt = 0x201;
constexpr uint16_t kMarkPort = 0xFFED;
constexpr uint32_t kToolMsr = 0xC001100A;
constexpr uint64_t kToolDr7 = 0x2000420;
// The largest buffer a HOB can carry behind its 40 bytes of headers.
constexpr size_t kMaxBufferSize = 0xFFF0 - 40;

uint16_t Le16(const std::vector<uint8_t> &B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
void Put(std::vector<uint8_t> &B, size_t At, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes && At + I < B.size(); ++I) {
    B[At + I] = static_cast<uint8_t>(Value >> (8 * I));
  }
}

// One change the tool makes to its buffer while it holds control, at the
// n-th trap (from 0) of a print.
struct Rewrite {
  unsigned Trap;
  size_t Offset;
  uint64_t Value;
  unsigned Width;
};

std::vector<Rewrite> DrawRewrites(Input &In, size_t BufferSize) {
  std::vector<Rewrite> Out;
  const unsigned Count = In.Pick(4);
  for (unsigned I = 0; I < Count; ++I) {
    Rewrite R{In.Pick(4), 0, In.U64(), 1};
    switch (In.Pick(8)) {
      case 0:
        R.Offset = 0, R.Width = 4;
        break;
      case 1:
        R.Offset = kCapacityAt, R.Width = 2;
        break;
      case 2:
        R.Offset = kFillAt, R.Width = 2;
        break;
      case 3:
        R.Offset = kEnabledAt;
        break;
      case 4:
        R.Offset = kBufferedAt;
        break;
      case 5:
        R.Offset = kFilterAt, R.Width = 8;
        break;
      case 6:
        R.Offset = kDataAt + In.U16();
        break;
      default:
        R.Offset = In.U16();
        break;
    }
    // The tool writes only inside its own buffer.
    if (R.Offset + R.Width <= BufferSize) {
      Out.push_back(R);
    }
  }
  return Out;
}

void Apply(const std::vector<Rewrite> &Rewrites, unsigned TrapNumber, uint8_t *Buffer) {
  for (const Rewrite &R : Rewrites) {
    if (R.Trap == TrapNumber) {
      for (unsigned I = 0; I < R.Width; ++I) {
        Buffer[R.Offset + I] = static_cast<uint8_t>(R.Value >> (8 * I));
      }
    }
  }
}

struct Trap {
  uint32_t Edx, Eax, Ebx;
  std::vector<uint8_t> Area;  // the data area's bytes at a hand-over
  bool operator==(const Trap &) const = default;
};

uint32_t Low32(const void *Address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Address)); }

// The tool's buffer as the earlier phase lays it out: the fields where the
// buffer's size covers them, the data area filled with a pattern.
std::vector<uint8_t> ToolBuffer(Input &In) {
  const uint8_t Choice = In.U8();
  uint16_t Capacity = 0;
  switch (Choice & 3) {
    case 0:
      Capacity = static_cast<uint16_t>(1 + In.U8() % 64);
      break;
    case 1:
      Capacity = static_cast<uint16_t>(In.U16() % 2048);
      break;
    case 2:
      Capacity = 0;
      break;
    default:
      Capacity = In.U16();
      break;
  }
  size_t Size = 0;
  switch ((Choice >> 2) & 3) {
    case 0:
    case 1:
      Size = kDataAt + Capacity;
      break;
    case 2:
      // Just too small for its own capacity.
      Size = kDataAt + Capacity - 1 - In.U8() % 4;
      break;
    default:
      Size = In.U16();
      break;
  }
  if (Size > kMaxBufferSize) {
    Size = In.U16() % kMaxBufferSize;
  }
  std::vector<uint8_t> Bytes(Size, In.U8());
  Put(Bytes, 0, (Choice & 0x10) == 0 ? kToolSignature : In.U32(), 4);
  Put(Bytes, kCapacityAt, Capacity, 2);
  const uint16_t Fill = (Choice & 0x20) == 0 ? (Capacity == 0 ? 0 : In.U16() % (Capacity + 1)) : In.U16();
  Put(Bytes, kFillAt, Fill, 2);
  Put(Bytes, kEnabledAt, (Choice & 0x40) == 0 ? 1 : In.U8(), 1);
  Put(Bytes, kBufferedAt, (Choice & 0x80) == 0 ? 1 : In.U8(), 1);
  Put(Bytes, kFilterAt, In.U64(), 8);
  return Bytes;
}

// Whether the channel takes the buffer: its size holds the signature, the
// capacity and a data area of that capacity, which must not be empty.
bool Accepted(const std::vector<uint8_t> &B) {
  if (B.size() < 4 || B[0] != 0xCC || B[1] != 0x99 || B[2] != 0x10 || B[3] != 0xDB) {
    return false;
  }
  if (B.size() < kCapacityAt + 2) {
    return false;
  }
  const uint16_t Capacity = Le16(B, kCapacityAt);
  return Capacity != 0 && B.size() >= kDataAt + Capacity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In(Data, Size);
  const uint8_t Setup = In.U8();
  const bool Marked = (Setup & 1) == 0;
  const bool BufferMarked = (Setup & 2) == 0;
  const bool Decoy = (Setup & 0x0C) == 0x0C;
  const bool NoBuffer = (Setup & 0x10) != 0;
  const bool Preset = (Setup & 0x20) != 0;
  const std::vector<uint8_t> Initial = ToolBuffer(In);

  fuzz::Platform P;
  P.Machine.Dr2 = Marked ? 0x99CC : In.U16();
  P.Machine.Dr3 = BufferMarked ? 0xA014 : 0;
  if (Preset) {
    // Registers as an earlier driver or the tool may have left them, armed
    // or not.
    P.Machine.Msrs[kToolMsr] = In.U64();
    P.Machine.Dr7 = In.Bit() ? (In.U64() | kToolDr7) : In.U64();
    P.Machine.Cr4 = In.U64();
  }
  const uint64_t Msr = P.Machine.Msrs[kToolMsr], Dr7 = P.Machine.Dr7, Cr4 = P.Machine.Cr4;
  sim::HobListBuilder Hobs;
  if (Decoy) {
    // An earlier buffer of the same handle wins the lookup.
    Hobs.HeapBuffer(kToolHandle, In.Bytes(In.U8()));
  }
  if (!NoBuffer) {
    Hobs.HeapBuffer(kToolHandle, Initial);
  }
  P.InstallExactHobList(Hobs.Build());
  // DR2 drawn at random may hold the tool's port all the same: the channel
  // goes by the register, not by how it came to hold the value. A build may
  // switch the tool off, or take it as present without the mark.
  const bool Supported = platform::switches::DebugToolSupported(P.Machine.Dr2);
  FUZZ_CHECK(P.Load() == EFI_SUCCESS);

  std::vector<sim::Access> WantArming;
  const bool Armed = (Msr & 1) != 0 && (Dr7 & kToolDr7) == kToolDr7 && (Cr4 & 0x8) != 0;
  if (Supported && !Armed) {
    WantArming = {{sim::AccessKind::MsrWrite, 8, kToolMsr, Msr | 1},
                  {sim::AccessKind::DrWrite, 8, 2, 0x99CC},
                  {sim::AccessKind::DrWrite, 8, 7, kToolDr7},
                  {sim::AccessKind::Cr4Write, 8, 4, Cr4 | 0x8}};
  }
  const std::vector<sim::Access> Arming =
      P.Machine.TraceOf({sim::AccessKind::MsrWrite, sim::AccessKind::DrWrite, sim::AccessKind::Cr4Write});
  FUZZ_CHECK(Arming == WantArming, "%zu register writes at load for %zu documented", Arming.size(), WantArming.size());
  // Asked again, the channel finds its breakpoint armed, or the tool
  // absent: no register is written.
  P.Machine.Trace.clear();
  mDebugToolChannel.Initialize();
  FUZZ_CHECK(
      P.Machine.TraceOf({sim::AccessKind::MsrWrite, sim::AccessKind::DrWrite, sim::AccessKind::Cr4Write}).empty(),
      "a second arming");

  LOCATE_BUFFER_PARAMS Params = {kToolHandle, 0, nullptr};
  const bool Listed = LocateHeapBuffer(&Params, nullptr) == platform::kLocateBufferFound;
  FUZZ_CHECK(Listed == (Decoy || !NoBuffer));
  uint8_t *Shared = static_cast<uint8_t *>(Params.Buffer);
  // The model of the tool's buffer: the first listed buffer of the tool's
  // handle, which is the one the channel finds.
  std::vector<uint8_t> Model = Listed ? std::vector<uint8_t>(Shared, Shared + Params.Size) : std::vector<uint8_t>{};
  // Whether the channel takes the buffer as it is now; the tool's rewrites
  // may change that from one print to the next.
  auto ValidNow = [&] { return Listed && BufferMarked && Accepted(Model); };

  std::vector<Trap> Traps;
  std::vector<Rewrite> Rewrites;
  bool Valid = false;
  P.Machine.OnTrapWrite = [&](const sim::TrapRequest &R) {
    Trap T{R.Edx, R.Eax, R.Ebx, {}};
    if (Valid && R.Eax == Low32(Shared + kDataAt) && R.Ebx <= Params.Size - kDataAt) {
      T.Area.assign(Shared + kDataAt, Shared + kDataAt + R.Ebx);
    }
    const unsigned Number = static_cast<unsigned>(Traps.size());
    Traps.push_back(std::move(T));
    // The tool has read the request; now it does what it likes with its
    // buffer before it gives control back.
    if (Listed) {
      Apply(Rewrites, Number, Shared);
    }
  };

  for (unsigned Call = 0; Call < 24 && !In.Empty(); ++Call) {
    P.Machine.Trace.clear();
    Traps.clear();
    Rewrites.clear();
    Valid = ValidNow();
    std::vector<Trap> WantTraps;
    std::vector<sim::Access> WantPorts;

    const unsigned Operation = In.Pick(8);
    if (Operation == 1) {
      // One of the other channels, whose ports have no device: their data
      // writes carry exactly the text.
      const unsigned Channel = In.Pick(3);
      const std::vector<uint8_t> Content = In.Bytes(In.U16() % 1024);
      fuzz::ExactBuffer Text(Content);
      std::vector<uint32_t> Want, Sent;
      // The serial library's UART is at 0x3F8; the direct UART wherever the
      // build puts it, on a port or memory-mapped.
      uint64_t DataPort = 0x3F8;
      bool Mapped = false;
      if (Channel == 0) {
        DataPort = platform::switches::kPortRedirectPort;
        Want.push_back(0x5F535452);
        Want.insert(Want.end(), Content.begin(), Content.end());
        Want.push_back(0x5F454E44);
        mPortRedirectChannel.Print(Text.Data(), Text.Size());
      } else if (Channel == 1) {
        for (uint8_t Byte : Content) {
          if (Byte == '\n') {
            Want.push_back('\r');
          }
          Want.push_back(Byte);
        }
        DataPort = platform::switches::kDirectUartBase;
        Mapped = platform::switches::kDirectUartMmio;
        mDirectUartChannel.Print(Text.Data(), Text.Size());
      } else {
        Want.assign(Content.begin(), Content.end());
        mSerialLibChannel.Print(Text.Data(), Text.Size());
      }
      for (const sim::Access &A : P.Machine.TraceOf({sim::AccessKind::PortWrite, sim::AccessKind::MmioWrite})) {
        FUZZ_CHECK(A.Address == DataPort && (A.Kind == sim::AccessKind::MmioWrite) == Mapped, "write to 0x%llx",
                   static_cast<unsigned long long>(A.Address));
        Sent.push_back(static_cast<uint32_t>(A.Value));
      }
      FUZZ_CHECK(Sent == Want, "channel %u sent %zu values for %zu", Channel, Sent.size(), Want.size());
      FUZZ_CHECK(Traps.empty());
      FUZZ_CHECK(!Listed || std::vector<uint8_t>(Shared, Shared + Params.Size) == Model, "the tool's buffer");
      continue;
    }
    if (Operation == 0) {
      uint64_t Filter = In.U64();
      const uint64_t Before = Filter;
      FUZZ_CHECK(mDebugToolChannel.GetFilter(&Filter) == TRUE);
      uint64_t Want = Before;
      if (Valid) {
        std::memcpy(&Want, Model.data() + kFilterAt, sizeof(Want));
      }
      FUZZ_CHECK(Filter == Want, "filter");
      // The other channels have no filter and leave the value alone.
      for (const DEBUG_CHANNEL *Other : {&mPortRedirectChannel, &mDirectUartChannel, &mSerialLibChannel}) {
        uint64_t Untouched = Before;
        FUZZ_CHECK(Other->GetFilter(&Untouched) == FALSE && Untouched == Before, "a channel without a filter");
      }
    } else {
      const unsigned Shape = In.Pick(8);
      size_t Length = 0;
      if (Shape == 0) {
        Length = 0;
      } else if (Shape == 1) {
        Length = 1;
      } else if (Shape < 6) {
        Length = In.U8();
      } else {
        Length = In.U16() % 4096;
      }
      std::vector<uint8_t> Content = In.Bytes(Length);
      Content.resize(Length, 0x2E);
      fuzz::ExactBuffer Text(Content);
      const bool NoText = In.Pick(16) == 0;
      const uint8_t *TextPointer = NoText ? nullptr : Text.Data();
      if (Listed) {
        Rewrites = DrawRewrites(In, Params.Size);
      }

      // Each outcome its own branch, in the documented order, though two do
      // nothing and two expect the same trap.
      // NOLINTBEGIN(bugprone-branch-clone)
      if (!Supported) {
        // Nothing at all.
      } else if (!Valid) {
        WantTraps.push_back({0xC0BF99CC, Low32(TextPointer), static_cast<uint32_t>(Length), {}});
        Apply(Rewrites, 0, Model.data());
      } else if (Model[kEnabledAt] != 1) {
        // Dropped silently.
      } else if (Model[kBufferedAt] != 1) {
        WantTraps.push_back({0xC0BF99CC, Low32(TextPointer), static_cast<uint32_t>(Length), {}});
        Apply(Rewrites, 0, Model.data());
      } else if (TextPointer != nullptr) {
        const uint16_t Mark =
            static_cast<uint16_t>((Length > 0 ? Content[0] : 0) | ((Length > 1 ? Content[1] : 0) << 8));
        WantPorts.push_back({sim::AccessKind::PortWrite, 2, kMarkPort, Mark});
        // The capacity checked when the print found the buffer bounds every
        // store, whatever the tool writes into the field meanwhile.
        const uint16_t Capacity = Le16(Model, kCapacityAt);
        for (size_t Index = 0; Index < Length; ++Index) {
          uint16_t Fill = Le16(Model, kFillAt);
          if (Fill >= Capacity) {
            WantTraps.push_back({0xC0BF99CC, Low32(Shared + kDataAt), Capacity,
                                 std::vector<uint8_t>(Model.begin() + kDataAt, Model.begin() + kDataAt + Capacity)});
            Apply(Rewrites, static_cast<unsigned>(WantTraps.size() - 1), Model.data());
            Fill = 0;
          }
          Model[kDataAt + Fill] = Content[Index];
          Put(Model, kFillAt, static_cast<uint16_t>(Fill + 1), 2);
        }
      }
      // NOLINTEND(bugprone-branch-clone)

      mDebugToolChannel.Print(TextPointer, Length);

      FUZZ_CHECK(Traps == WantTraps, "%zu trapped writes for %zu expected, print of %zu bytes", Traps.size(),
                 WantTraps.size(), Length);
      FUZZ_CHECK(Text.Copy() == Content, "the text changed");
    }
    FUZZ_CHECK(P.Machine.PortTrace() == WantPorts, "%zu port accesses", P.Machine.PortTrace().size());
    FUZZ_CHECK(!Listed || std::vector<uint8_t>(Shared, Shared + Params.Size) == Model, "the tool's buffer");
  }
  fuzz::CheckVariableStoreUntouched(P.Firmware, nullptr);
  return 0;
}
