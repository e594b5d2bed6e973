// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware debug tool as the driver meets it: it marks DR2 with the port
// of its I/O breakpoint, may prepare a shared buffer (handed over in a heap
// buffer HOB, marked by a nonzero DR3) and receives every trapped 32-bit OUT
// to that port while the breakpoint is armed, reading the text the request
// points at.
//
// Host addresses are 64 bits wide but a request carries only the low 32 bits
// of one. The tool therefore reads a request only from memory it knows of:
// its own buffer, found in the shared buffer list as the real tool finds it,
// and the ranges a test hands it with Expose(). A request whose 32-bit address
// falls in none of these is kept with no text; one that fits more than one
// range is a test fault and throws. A machine without this object plays a
// platform without the tool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Simulator/Firmware.h"
#include "Simulator/Machine.h"

namespace sim {

class DebugTool {
 public:
  static constexpr uint16_t kPort = 0x99CC;
  static constexpr uint32_t kTrapTag = 0xC0BF99CC;
  static constexpr uint32_t kBufferHandle = 0xA014;
  static constexpr uint32_t kBufferSignature = 0xDB1099CC;
  // What this tool leaves in DR3 once it has a buffer; the driver only tests
  // it for 0.
  static constexpr uint64_t kDr3Mark = kBufferHandle;

  // Offsets in the tool's buffer.
  static constexpr size_t kSignatureOffset = 0x00;
  static constexpr size_t kCapacityOffset = 0x06;
  static constexpr size_t kFillOffset = 0x08;
  static constexpr size_t kEnabledOffset = 0x0A;
  static constexpr size_t kBufferedOffset = 0x12;
  static constexpr size_t kFilterOffset = 0x18;
  static constexpr size_t kDataOffset = 0x201;

  struct BufferLayout {
    uint16_t Capacity = 64;
    uint16_t Fill = 0;
    uint8_t Enabled = 1;
    uint8_t Buffered = 1;
    uint64_t Filter = 0;
    uint32_t Signature = kBufferSignature;
    // Bytes of the buffer; by default exactly kDataOffset + Capacity. Fields
    // that do not fit are left out.
    std::optional<uint32_t> Size;
  };
  // The buffer's bytes, data area zero.
  static std::vector<uint8_t> BufferBytes(const BufferLayout &Layout);

  // Attaches to the machine: marks DR2 with kPort and takes its trapped writes.
  DebugTool(Machine &M, Firmware &F);
  ~DebugTool();
  DebugTool(const DebugTool &) = delete;
  DebugTool &operator=(const DebugTool &) = delete;

  // Hands the buffer over as a heap buffer HOB with kBufferHandle and marks
  // DR3.
  void PrepareBuffer(HobListBuilder &Hobs, const BufferLayout &Layout);
  void PrepareBuffer(HobListBuilder &Hobs) { PrepareBuffer(Hobs, BufferLayout()); }

  // Lets the tool read Length bytes at Memory when a request points there.
  void Expose(const void *Memory, size_t Length);

  struct Request {
    TrapRequest Registers;
    std::optional<std::vector<uint8_t>> Text;  // nullopt: not in memory the tool can read
  };
  // Requests that trapped, in order.
  std::vector<Request> Requests;

  // What the tool does to its own buffer while it holds control in a trap,
  // after it has read the request: at request Number (from 0), Width bytes
  // of Value go to Offset of the buffer (any field, or the data area). A
  // real tool owns the buffer and may change it at any hand-over. Writes
  // outside the buffer's Size are a test fault and throw.
  struct Rewrite {
    size_t Request;
    size_t Offset;
    uint64_t Value;
    unsigned Width;
  };
  std::vector<Rewrite> Rewrites;
  // Any other change, run after the listed rewrites of each request with
  // the request's number and the buffer (nullptr when there is none).
  std::function<void(size_t Number, uint8_t *Buffer, uint32_t Size)> DuringTrap;
  // OUTs to the port made while the breakpoint was not armed: they trap
  // nowhere and the tool never sees them.
  unsigned Unarmed = 0;
  // The text of every request, joined.
  std::string Received() const;

  // True while DR2 holds kPort, DR7 enables breakpoint 2 for I/O and CR4.DE
  // is set: what the processor needs to trap the OUT.
  bool BreakpointArmed() const;

  // The tool's buffer in the shared buffer list, or nullptr; Size receives
  // its length.
  uint8_t *SharedBuffer(uint32_t *Size = nullptr) const;
  uint16_t Fill() const;
  // The first Fill bytes of the data area.
  std::vector<uint8_t> Held() const;

 private:
  struct Range {
    const uint8_t *Base;
    size_t Length;
  };
  Machine &Machine_;
  Firmware &Firmware_;
  std::vector<Range> Exposed_;
  void OnTrap(const TrapRequest &Request);
  std::optional<std::vector<uint8_t>> ReadRequest(uint32_t Address, uint32_t Length) const;
};

}  // namespace sim
