// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated hardware debug tool: DR2/DR3 marks, its shared buffer and
// the requests it receives through the trapped OUT.
#include "Simulator/DebugTool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Simulator/Platform/PlatformValues.h"

namespace sim {

namespace {

// Writes Value in little-endian order and drops the bytes that fall past the end, so a field may
// be stored in part: four bytes at offset 0 of a two-byte buffer leave only the low two.
void Put(std::vector<uint8_t> &Bytes, size_t Offset, uint64_t Value, unsigned Width) {
  for (unsigned Index = 0; Index < Width && Offset + Index < Bytes.size(); ++Index) {
    Bytes[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

// Bit 5 of DR7 enables breakpoint 2 globally, and bits 24-25 hold its access type. Type 2 means
// I/O only while CR4.DE is set, so BreakpointArmed tests all three.
constexpr uint64_t kDr7Global2 = 0x20;
constexpr unsigned kDr7Rw2Shift = 24;
constexpr uint64_t kDr7RwIo = 2;
constexpr uint64_t kCr4De = 0x8;
// Bounds the walk in SharedBuffer, so a damaged list that never returns to its head still ends.
constexpr unsigned kListWalkLimit = 1000000;

}  // namespace

std::vector<uint8_t> DebugTool::BufferBytes(const BufferLayout &Layout) {
  // With the default capacity of 64 this is 0x201 + 64 = 577 bytes. An explicit Size may be
  // smaller, since Put trims what does not fit.
  std::vector<uint8_t> Bytes(Layout.Size.value_or(static_cast<uint32_t>(kDataOffset + Layout.Capacity)), 0);
  Put(Bytes, kSignatureOffset, Layout.Signature, 4);
  Put(Bytes, kCapacityOffset, Layout.Capacity, 2);
  Put(Bytes, kFillOffset, Layout.Fill, 2);
  Put(Bytes, kEnabledOffset, Layout.Enabled, 1);
  Put(Bytes, kBufferedOffset, Layout.Buffered, 1);
  Put(Bytes, kFilterOffset, Layout.Filter, 8);
  return Bytes;
}

DebugTool::DebugTool(Machine &M, Firmware &F) : Machine_(M), Firmware_(F) {
  Machine_.Dr2 = kPort;
  // The callback holds this object's address, so the destructor has to clear it before the machine
  // can trap again.
  Machine_.OnTrapWrite = [this](const TrapRequest &Request) { OnTrap(Request); };
}

DebugTool::~DebugTool() { Machine_.OnTrapWrite = nullptr; }

void DebugTool::PrepareBuffer(HobListBuilder &Hobs, const BufferLayout &Layout) {
  Hobs.HeapBuffer(kBufferHandle, BufferBytes(Layout));
  // DR3 is marked at once, but SharedBuffer returns the buffer only when a node with its handle is
  // in the heap list protocol.
  Machine_.Dr3 = kDr3Mark;
}

// Only the pointer is kept: the memory must stay valid for as long as requests may be read.
void DebugTool::Expose(const void *Memory, size_t Length) {
  Exposed_.push_back({static_cast<const uint8_t *>(Memory), Length});
}

bool DebugTool::BreakpointArmed() const {
  return Machine_.Dr2 == kPort && (Machine_.Dr7 & kDr7Global2) != 0 &&
         ((Machine_.Dr7 >> kDr7Rw2Shift) & 3) == kDr7RwIo && (Machine_.Cr4 & kCr4De) != 0;
}

void DebugTool::OnTrap(const TrapRequest &Request) {
  // The port is the low 16 bits of EDX; the upper half is ignored.
  if ((Request.Edx & 0xFFFF) != kPort || !BreakpointArmed()) {
    ++Unarmed;
    return;
  }
  // EAX carries the address and EBX the length. The text is copied before the rewrites run, so
  // they cannot change what was recorded for this request.
  Requests.push_back({Request, ReadRequest(Request.Eax, Request.Ebx)});
  const size_t Number = Requests.size() - 1;
  uint32_t Size = 0;
  uint8_t *Buffer = SharedBuffer(&Size);
  for (const Rewrite &R : Rewrites) {
    if (R.Request != Number) {
      continue;
    }
    // The offset is tested first so that the subtraction cannot wrap. In a 577-byte buffer, two
    // bytes at offset 576 exceed the one byte left and throw.
    if (Buffer == nullptr || R.Offset > Size || R.Width > Size - R.Offset) {
      throw std::logic_error("sim::DebugTool: a rewrite outside the tool's buffer");
    }
    for (unsigned Index = 0; Index < R.Width; ++Index) {
      Buffer[R.Offset + Index] = static_cast<uint8_t>(R.Value >> (8 * Index));
    }
  }
  if (DuringTrap) {
    DuringTrap(Number, Buffer, Size);
  }
}

std::optional<std::vector<uint8_t>> DebugTool::ReadRequest(uint32_t Address, uint32_t Length) const {
  // The shared buffer is looked up afresh for each request, because it may join the list after the
  // tool was attached.
  std::vector<Range> Known = Exposed_;
  uint32_t SharedSize = 0;
  if (const uint8_t *Shared = SharedBuffer(&SharedSize)) {
    Known.push_back({Shared, SharedSize});
  }
  std::optional<std::vector<uint8_t>> Found;
  for (const Range &R : Known) {
    // Offset of the request within the range, taken modulo 2^32 as the
    // request's address is.
    const uint32_t Offset = Address - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(R.Base));
    // An address below the base wraps to a large offset and fails here. A base ending in
    // 0xFFFFFFF0 and a request at 0x10 give offset 0x20, so a range that crosses a 4 GB boundary
    // still matches.
    if (Offset > R.Length || Length > R.Length - Offset) {
      continue;
    }
    // The loop goes on after a match so that an ambiguous address is noticed instead of being
    // settled by the order of the ranges.
    if (Found.has_value()) {
      throw std::logic_error("sim::DebugTool: a request's 32-bit address fits two exposed ranges");
    }
    Found.emplace(R.Base + Offset, R.Base + Offset + Length);
  }
  return Found;
}

std::string DebugTool::Received() const {
  std::string Text;
  for (const Request &R : Requests) {
    if (R.Text.has_value()) {
      Text.append(R.Text->begin(), R.Text->end());
    }
  }
  return Text;
}

uint8_t *DebugTool::SharedBuffer(uint32_t *Size) const {
  // The list is walked by the documented offsets, as the real tool would.
  auto *Protocol = static_cast<uint8_t *>(Firmware_.Find(platform::kHeapListProtocolGuid));
  if (Protocol == nullptr) {
    return nullptr;
  }
  const LIST_ENTRY *Head = reinterpret_cast<const LIST_ENTRY *>(Protocol + platform::kHeapListHeadOffset);
  const LIST_ENTRY *Link = Head->ForwardLink;
  // The list is circular: an empty one has a head that links to itself and ends the loop at once.
  // A null link ends it too.
  for (unsigned Step = 0; Link != nullptr && Link != Head && Step < kListWalkLimit; ++Step) {
    auto *Node = reinterpret_cast<uint8_t *>(const_cast<LIST_ENTRY *>(Link));
    uint32_t Handle, NodeSize;
    // The fields are copied out bytewise, so the node needs no particular alignment.
    std::memcpy(&Handle, Node + platform::kHeapNodeHandleOffset, sizeof(Handle));
    std::memcpy(&NodeSize, Node + platform::kHeapNodeSizeOffset, sizeof(NodeSize));
    if (Handle == kBufferHandle) {
      // Size is written only on a match; otherwise the caller's value stays, which is why callers
      // start it at 0.
      if (Size != nullptr) {
        *Size = NodeSize;
      }
      return Node + platform::kHeapNodeDataOffset;
    }
    Link = Link->ForwardLink;
  }
  return nullptr;
}

uint16_t DebugTool::Fill() const {
  const uint8_t *Buffer = SharedBuffer();
  if (Buffer == nullptr) {
    throw std::logic_error("sim::DebugTool: no buffer in the shared list");
  }
  return static_cast<uint16_t>(Buffer[kFillOffset] | (Buffer[kFillOffset + 1] << 8));
}

std::vector<uint8_t> DebugTool::Held() const {
  const uint16_t Filled = Fill();  // throws when there is no buffer
  const uint8_t *Buffer = SharedBuffer();
  const uint16_t Capacity = static_cast<uint16_t>(Buffer[kCapacityOffset] | (Buffer[kCapacityOffset + 1] << 8));
  // A fill level above the capacity is capped, so a fill of 70 with a capacity of 64 reads 64
  // bytes and stays in the data area.
  const uint16_t Count = std::min(Filled, Capacity);
  return std::vector<uint8_t>(Buffer + kDataOffset, Buffer + kDataOffset + Count);
}

}  // namespace sim
