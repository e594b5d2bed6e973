// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB list builder: PI hand-off block lists, well-formed or not.
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Simulator/HobListBuilder.h"
#include "Simulator/Platform/PlatformValues.h"

namespace sim {

using namespace platform;

namespace {

// Assembles a hand-off block list as raw bytes in Bytes_, to which each block call appends before
// returning the builder for chaining. HeapBuffer wraps its payload in a GUID block, and Build
// copies the result out. Numbers are written low byte first: 0x1234 in two bytes becomes 34 12.
void PutLe(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned I = 0; I < Bytes; ++I) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &Guid) {
  const uint8_t *P = reinterpret_cast<const uint8_t *>(&Guid);
  Out.insert(Out.end(), P, P + sizeof(EFI_GUID));
}

}  // namespace

HobListBuilder &HobListBuilder::Guid(const EFI_GUID &Name, const std::vector<uint8_t> &Data,
                                     std::optional<uint16_t> Length) {
  // Rounds header plus data up to a multiple of 8: 5 data bytes give (24 + 5 + 7) & ~7 = 32, so 3
  // zero bytes follow the data.
  const size_t Natural = (kHobGuidHeaderSize + Data.size() + 7) & ~size_t{7};
  if (Natural > 0xFFFF) {
    throw std::length_error("HobListBuilder: GUID block longer than a HOB can be");
  }
  PutLe(Bytes_, kHobTypeGuidExtension, 2);
  // An override changes only this field; the bytes appended still follow Natural.
  PutLe(Bytes_, Length.value_or(static_cast<uint16_t>(Natural)), 2);
  PutLe(Bytes_, 0, 4);
  PutGuid(Bytes_, Name);
  Bytes_.insert(Bytes_.end(), Data.begin(), Data.end());
  Bytes_.resize(Bytes_.size() + (Natural - kHobGuidHeaderSize - Data.size()), 0);
  return *this;
}

HobListBuilder &HobListBuilder::Raw(const std::vector<uint8_t> &Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}

HobListBuilder &HobListBuilder::HeapBuffer(uint32_t Handle, const std::vector<uint8_t> &Data, uint8_t PoolKind,
                                           uint8_t State, uint32_t Signature, std::optional<uint32_t> SizeField,
                                           std::optional<uint16_t> Length) {
  std::vector<uint8_t> Payload;
  PutLe(Payload, Signature, 4);
  PutLe(Payload, Handle, 4);
  // SizeField can disagree with the data actually appended, to describe a malformed buffer.
  PutLe(Payload, SizeField.value_or(static_cast<uint32_t>(Data.size())), 4);
  Payload.push_back(PoolKind);
  Payload.push_back(State);
  PutLe(Payload, 0, 2);
  static_assert(sizeof(uint32_t) * 3 + 4 == kHeapBufferHeaderSize);
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  return Guid(platform::kHeapBufferHobGuid, Payload, Length);
}

std::vector<uint8_t> HobListBuilder::Build(bool WithEnd) const {
  // Works on a copy, so the builder can be extended and built again without an end block in the
  // middle.
  std::vector<uint8_t> Out = Bytes_;
  if (WithEnd) {
    PutLe(Out, kHobTypeEndOfList, 2);
    PutLe(Out, kHobGenericHeaderSize, 2);
    PutLe(Out, 0, 4);
  }
  return Out;
}

}  // namespace sim
