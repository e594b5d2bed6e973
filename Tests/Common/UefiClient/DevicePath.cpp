// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiClient/DevicePath.h"

#include "UefiClient/Console.h"

namespace {

// Bounds the walks below, so that a path without an end node cannot keep them running.
constexpr UINT32 kMaxNodes = 64;

const UINT8 *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<const UINT8 *>(Node); }

CHAR16 Lower(CHAR16 C) { return C >= u'A' && C <= u'Z' ? static_cast<CHAR16>(C - u'A' + u'a') : C; }

// Character Index of a node's text, read byte by byte: the text need not be
// aligned.
CHAR16 TextAt(const UINT8 *Text, UINTN Index) {
  // Low byte first: the bytes 41 00 give 0x0041.
  return static_cast<CHAR16>(Text[2 * Index] | (Text[2 * Index + 1] << 8));
}

}  // namespace

// The stored length covers the node's header as well as its data, so a valid one is at least the
// header's size.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

// Only the end of the entire path counts; a node that ends one instance of a multi-instance path
// does not stop a walk.
BOOLEAN IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == DEVICE_PATH_TYPE_END && Node->SubType == DEVICE_PATH_END_ENTIRE ? TRUE : FALSE;
}

// Trusts the stored length, so callers check it first: a length of zero would give the same node
// again.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes(Node) + NodeLength(Node));
}

VOID SetNode(UINT8 *At, UINT8 Type, UINT8 SubType, UINTN Length) {
  At[0] = Type;
  At[1] = SubType;
  At[2] = static_cast<UINT8>(Length);
  At[3] = static_cast<UINT8>(Length >> 8);
}

// Counts the bytes in front of the end node, which is left out so that more nodes can be appended:
// nodes of 12 and 8 bytes give 20. Zero means a null path, a node shorter than its header, no end
// node among the first 64, or a path holding nothing but its end node.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (UINT32 Nodes = 0; Node != nullptr && Nodes < kMaxNodes; Nodes++) {
    if (IsEndNode(Node)) {
      return Size;
    }
    if (NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Size += NodeLength(Node);
    Node = NextNode(Node);
  }
  return 0;
}

// Disk holds device path nodes without an end node, DiskSize bytes of them. For a five-character
// name NameBytes is (5 + 2) * 2 = 14, so with 4-byte headers the result is DiskSize + 18 + 4.
// Returns that size, or 0 with Out untouched when it exceeds Capacity.
UINTN BuildFilePath(UINT8 *Out, UINTN Capacity, const VOID *Disk, UINTN DiskSize, const CHAR16 *Name) {
  // The backslash, the name and its terminator.
  const UINTN NameBytes = (WideLength(Name) + 2) * sizeof(CHAR16);
  const UINTN Total = DiskSize + sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  if (Total > Capacity) {
    return 0;
  }
  CopyBytes(Out, Disk, DiskSize);
  UINT8 *Node = Out + DiskSize;
  SetNode(Node, DEVICE_PATH_TYPE_MEDIA, DEVICE_PATH_MEDIA_FILE_PATH, sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes);
  const CHAR16 Backslash = u'\\';
  CopyBytes(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), &Backslash, sizeof(CHAR16));
  // NameBytes less the backslash still includes the name's terminator.
  CopyBytes(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(CHAR16), Name, NameBytes - sizeof(CHAR16));
  SetNode(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes, DEVICE_PATH_TYPE_END, DEVICE_PATH_END_ENTIRE,
          sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return Total;
}

// Tests each file path node on its own for a text that ends in File, ignoring the case of ASCII
// letters. Nodes are not joined, so a File with a directory part must lie within one node.
BOOLEAN PathNamesFile(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *File) {
  const UINTN FileLength = WideLength(File);
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (UINT32 Nodes = 0; Node != nullptr && Nodes < kMaxNodes && !IsEndNode(Node); Nodes++) {
    const UINT16 Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    if (Node->Type == DEVICE_PATH_TYPE_MEDIA && Node->SubType == DEVICE_PATH_MEDIA_FILE_PATH) {
      const UINT8 *Text = Bytes(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
      UINTN Chars = (Length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
      // Drops the terminator, so that the comparison can be aligned to the end of the text.
      while (Chars != 0 && TextAt(Text, Chars - 1) == 0) {
        Chars--;
      }
      // The match must start the text or follow a backslash. For "x.efi", "\EFI\x.efi" passes
      // because character 10 - 5 - 1 = 4 is a backslash, while "\EFI\ax.efi" fails. Testing the
      // length first keeps the index from wrapping below zero.
      BOOLEAN Same = Chars >= FileLength && (Chars == FileLength || TextAt(Text, Chars - FileLength - 1) == u'\\');
      for (UINTN Index = 0; Same && Index < FileLength; Index++) {
        Same = Lower(TextAt(Text, Chars - FileLength + Index)) == Lower(File[Index]) ? TRUE : FALSE;
      }
      if (Same) {
        return TRUE;
      }
    }
    Node = NextNode(Node);
  }
  return FALSE;
}

// Name needs room for 11 characters: the prefix, four digits and the terminator. Number 0x1A gives
// "Driver001A"; bits above the low 16 are ignored.
VOID DriverOptionName(CHAR16 *Name, UINT32 Number) {
  static constexpr char kPrefix[] = "Driver";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  UINT32 At = 0;
  for (; kPrefix[At] != 0; At++) {
    Name[At] = static_cast<CHAR16>(kPrefix[At]);
  }
  for (INT32 Shift = 12; Shift >= 0; Shift -= 4) {
    Name[At++] = static_cast<CHAR16>(kDigits[(Number >> Shift) & 0xF]);
  }
  Name[At] = 0;
}

UINTN BuildLoadOption(UINT8 *Out, UINTN Capacity, const CHAR16 *Description, const VOID *Disk, UINTN DiskSize,
                      const CHAR16 *Name) {
  const UINTN DescriptionSize = (WideLength(Description) + 1) * sizeof(CHAR16);
  const UINTN Header = LOAD_OPTION_DESCRIPTION_OFFSET + DescriptionSize;
  // Also keeps Capacity - Header below from wrapping around.
  if (Header > Capacity) {
    return 0;
  }
  // The path is built first because its size goes into the header; if it does not fit, nothing has
  // been written to Out.
  const UINTN PathSize = BuildFilePath(Out + Header, Capacity - Header, Disk, DiskSize, Name);
  if (PathSize == 0) {
    return 0;
  }
  const UINT32 Attributes = LOAD_OPTION_ACTIVE;
  CopyBytes(Out, &Attributes, sizeof(Attributes));
  // The path's length is stored low byte first behind the four attribute bytes: 0x0122 becomes 22
  // 01.
  Out[4] = static_cast<UINT8>(PathSize);
  Out[5] = static_cast<UINT8>(PathSize >> 8);
  CopyBytes(Out + LOAD_OPTION_DESCRIPTION_OFFSET, Description, DescriptionSize);
  return Header + PathSize;
}
