// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared buffer list: building it from hand-off blocks, adopting an
// earlier driver's list, lookups, pool exhaustion, a refused installation and
// malformed blocks.
//
// This header is the suites' fixture: a driver test with exact-size HOB
// lists, lookups, a raw walk of the published list and the error stop's
// codes; each subject has its file: HeapListBuildTests.cpp,
// HeapListFailureTests.cpp, HeapListSecondDriverTests.cpp and
// HeapListMalformedTests.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HeapList/HeapListLibrary.h"
#include "DriverFixture.h"
#include "Simulator/Platform/PlatformValues.h"
#include "ErrorStop/ErrorStop.h"

namespace heap_list_tests {

using sim::AccessKind;
using sim::HobListBuilder;

inline const EFI_GUID kHeapListGuid = platform::kHeapListProtocolGuid;
inline const EFI_GUID kHeapHobGuid = platform::kHeapBufferHobGuid;
inline const EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr uint32_t kSignature = 0x50414548;  // "HEAP"

inline void PutLe(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes; ++I) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

// A block of any type, exactly as many bytes as given.
inline std::vector<uint8_t> RawBlock(uint16_t Type, uint16_t HobLength, size_t Bytes) {
  std::vector<uint8_t> Out;
  PutLe(Out, Type, 2);
  PutLe(Out, HobLength, 2);
  PutLe(Out, 0, 4);
  Out.resize(Bytes, 0x5C);
  return Out;
}

inline uint32_t Le32(const uint8_t *At) {
  uint32_t Value;
  std::memcpy(&Value, At, 4);
  return Value;
}

struct Lookup {
  UINT32 Result;
  UINT32 Size;
  VOID *Buffer;
};

// One node as another driver sees it, read at the fixed offsets.
struct SeenNode {
  const uint8_t *Address;
  uint32_t Signature, Handle, Size;
  uint8_t PoolKind, State;
  std::vector<uint8_t> Header;  // the 16 header bytes
  std::vector<uint8_t> Data;
};

class HeapListTest : public DriverTest {
 protected:
  // The HOB list in a block of exactly its own size, so that a sanitizer
  // build sees any read past its end.
  void InstallExactHobList(const std::vector<uint8_t> &Bytes) {
    auto Block = std::make_unique<uint8_t[]>(Bytes.size());
    std::memcpy(Block.get(), Bytes.data(), Bytes.size());
    Firmware.SetConfigurationTable(platform::kHobListGuid, Block.get());
    HobLists.push_back(std::move(Block));
  }
  void InstallExactHobList(const HobListBuilder &Builder) { InstallExactHobList(Builder.Build()); }

  EFI_STATUS Construct() {
    BindServiceTables();
    return HeapListConstructor(ImageHandle(), SystemTable());
  }

  static Lookup Locate(UINT32 Handle) {
    // Outputs start as garbage so that a lookup that fails to write them shows.
    LOCATE_BUFFER_PARAMS Params = {Handle, 0xFFFFFFFF, reinterpret_cast<VOID *>(1)};
    const UINT32 Result = LocateHeapBuffer(&Params, NULL);
    EXPECT_EQ(Params.Handle, Handle);
    return {Result, Params.Size, Params.Buffer};
  }

  HEAP_LIST_PROTOCOL *Published() const { return static_cast<HEAP_LIST_PROTOCOL *>(Firmware.Find(kHeapListGuid)); }

  // Walks a protocol's list by raw offsets, checking both links of each node.
  static std::vector<SeenNode> Walk(const HEAP_LIST_PROTOCOL *Protocol) {
    std::vector<SeenNode> Nodes;
    if (Protocol == nullptr) {
      ADD_FAILURE() << "no shared buffer list protocol";
      return Nodes;
    }
    const auto *Head = reinterpret_cast<const uint8_t *>(Protocol) + 8;
    const uint8_t *Previous = Head;
    const uint8_t *Node = *reinterpret_cast<const uint8_t *const *>(Head);
    while (Node != Head) {
      EXPECT_EQ(*reinterpret_cast<const uint8_t *const *>(Node + 8), Previous) << "back link";
      SeenNode Seen{Node, Le32(Node + 16), Le32(Node + 20), Le32(Node + 24), Node[28], Node[29], {}, {}};
      Seen.Header.assign(Node + 16, Node + 32);
      Seen.Data.assign(Node + 32, Node + 32 + Seen.Size);
      Nodes.push_back(Seen);
      Previous = Node;
      Node = *reinterpret_cast<const uint8_t *const *>(Node);
      if (Nodes.size() > 1000) {
        ADD_FAILURE() << "list does not come round to its head";
        break;
      }
    }
    EXPECT_EQ(*reinterpret_cast<const uint8_t *const *>(Head + 8), Previous) << "head's back link";
    return Nodes;
  }

  static std::vector<uint32_t> Handles(const std::vector<SeenNode> &Nodes) {
    std::vector<uint32_t> Out;
    Out.reserve(Nodes.size());
    for (const auto &N : Nodes) {
      Out.push_back(N.Handle);
    }
    return Out;
  }

  // Codes shown by the error stop: 0xDEAD to port 0xE0, then the code to 0x80.
  std::vector<uint32_t> TrapCodes() const {
    std::vector<uint32_t> Codes;
    const auto Writes = Machine.TraceOf({AccessKind::PortWrite});
    for (size_t I = 0; I + 1 < Writes.size(); ++I) {
      if (Writes[I].Address == 0xE0 && Writes[I].Width == 2 && Writes[I].Value == 0xDEAD &&
          Writes[I + 1].Address == 0x80 && Writes[I + 1].Width == 4) {
        Codes.push_back(static_cast<uint32_t>(Writes[I + 1].Value));
      }
    }
    return Codes;
  }

  // The pool blocks of the nodes: every allocation after the constructor's
  // first, which is the interface.
  std::vector<sim::PoolAllocation> NodeAllocations() const {
    if (Firmware.Allocations.empty()) {
      ADD_FAILURE() << "no allocation at all, not even the interface";
      return {};
    }
    return {Firmware.Allocations.begin() + 1, Firmware.Allocations.end()};
  }

  std::vector<std::unique_ptr<uint8_t[]>> HobLists;
};

}  // namespace heap_list_tests
