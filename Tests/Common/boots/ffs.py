# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Firmware files and firmware volumes in the PI binary form: write a driver
file from its image, dependency expression and name; find a volume inside a
flash image (also inside an LZMA-compressed section); add a file to its free
space and put everything around it back together.

Used by make-dist (the driver file) and fv-insert (the firmware test)."""

import lzma
import struct
import uuid

# File types, section types, attributes and states of the firmware file system.
FILE_TYPE_DXE_CORE = 0x05
FILE_TYPE_DRIVER = 0x07
FILE_TYPE_FIRMWARE_VOLUME_IMAGE = 0x0B
FILE_TYPE_PAD = 0xF0

SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_USER_INTERFACE = 0x15
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17

ATTRIB_LARGE_FILE = 0x01
ATTRIB_DATA_ALIGNMENT_2 = 0x02
ATTRIB_DATA_ALIGNMENT = 0x38
ATTRIB_CHECKSUM = 0x40
NO_DATA_CHECKSUM = 0xAA

STATE_HEADER_CONSTRUCTION = 0x01
STATE_HEADER_VALID = 0x02
STATE_DATA_VALID = 0x04
STATE_COMPLETE = STATE_HEADER_CONSTRUCTION | STATE_HEADER_VALID | STATE_DATA_VALID

FVB2_ERASE_POLARITY = 0x00000800
FV_SIGNATURE = b"_FVH"
FILE_SYSTEM_2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
FILE_SYSTEM_3 = uuid.UUID("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A")
LZMA_SECTION_GUID = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")

FILE_HEADER_SIZE = 24
FILE_HEADER2_SIZE = 32
SMALL_LIMIT = 0xFFFFFF
DATA_ALIGNMENTS = (1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024)
DATA_ALIGNMENTS_2 = (128 * 1024, 256 * 1024, 512 * 1024, 1024 * 1024,
                     2 << 20, 4 << 20, 8 << 20, 16 << 20)


class FormatError(Exception):
    """The input is not what the PI formats allow, or the change does not fit."""


def align(value, boundary):
    return (value + boundary - 1) // boundary * boundary


def checksum8(data):
    """The byte that makes data sum to zero."""
    return (-sum(data)) & 0xFF


# --------------------------------------------------------------------------
# Sections and files

def section(kind, body):
    """One section: the 4-byte header (or the 8-byte form for large ones)."""
    size = 4 + len(body)
    if size < SMALL_LIMIT:
        return size.to_bytes(3, "little") + bytes([kind]) + body
    return b"\xff\xff\xff" + bytes([kind]) + struct.pack("<I", size + 4) + body


def ui_section(name):
    return section(SECTION_USER_INTERFACE, (name + "\0").encode("utf-16-le"))


def join_sections(sections):
    """Sections start on 4-byte boundaries within the file; padding between
    them is zero, and none follows the last."""
    out = bytearray()
    for item in sections:
        out += bytes(align(len(out), 4) - len(out))
        out += item
    return bytes(out)


def data_alignment_attributes(alignment):
    """The attribute bits that ask for file data aligned on alignment bytes."""
    if alignment in DATA_ALIGNMENTS:
        return DATA_ALIGNMENTS.index(alignment) << 3
    if alignment in DATA_ALIGNMENTS_2:
        return (DATA_ALIGNMENTS_2.index(alignment) << 3) | ATTRIB_DATA_ALIGNMENT_2
    raise FormatError(f"no file data alignment of {alignment} bytes")


def file_data_alignment(attributes):
    index = (attributes & ATTRIB_DATA_ALIGNMENT) >> 3
    table = DATA_ALIGNMENTS_2 if attributes & ATTRIB_DATA_ALIGNMENT_2 else DATA_ALIGNMENTS
    return table[index]


def firmware_file(name, kind, data, attributes=ATTRIB_CHECKSUM, state=STATE_COMPLETE):
    """A whole file: header, checksums, data. The header checksum leaves out
    State and the data checksum byte; the data checksum covers the data when
    the file asks for one and is 0xAA otherwise. State is written for an
    erase polarity of 0; fv-insert turns it for volumes that erase to ones."""
    large = FILE_HEADER_SIZE + len(data) > SMALL_LIMIT
    header_size = FILE_HEADER2_SIZE if large else FILE_HEADER_SIZE
    size = header_size + len(data)
    if large:
        attributes |= ATTRIB_LARGE_FILE
        size_field, extended = b"\0\0\0", struct.pack("<Q", size)
    else:
        attributes &= ~ATTRIB_LARGE_FILE
        size_field, extended = size.to_bytes(3, "little"), b""
    data_sum = checksum8(data) if attributes & ATTRIB_CHECKSUM else NO_DATA_CHECKSUM
    header = bytearray(uuid.UUID(str(name)).bytes_le + b"\0\0" + bytes([kind, attributes]) +
                       size_field + b"\0" + extended)
    header[16] = checksum8(header)
    header[17] = data_sum
    header[23] = state
    return bytes(header) + data


def driver_file(name, image, depex, ui_name):
    """The driver as a DRIVER file: the image, its dependency expression and
    its name. The image is copied into memory when it is loaded, so its
    place in the volume needs no alignment beyond the file system's own."""
    data = join_sections([section(SECTION_PE32, image), section(SECTION_DXE_DEPEX, depex), ui_section(ui_name)])
    return firmware_file(name, FILE_TYPE_DRIVER, data)


class FileHeader:
    def __init__(self, blob, offset):
        if offset + FILE_HEADER_SIZE > len(blob):
            raise FormatError(f"file header at 0x{offset:X} runs past the volume")
        self.offset = offset
        self.name = uuid.UUID(bytes_le=bytes(blob[offset:offset + 16]))
        self.kind = blob[offset + 18]
        self.attributes = blob[offset + 19]
        self.state = blob[offset + 23]
        self.size = int.from_bytes(blob[offset + 20:offset + 23], "little")
        self.header_size = FILE_HEADER_SIZE
        if self.attributes & ATTRIB_LARGE_FILE:
            self.size = struct.unpack_from("<Q", blob, offset + 24)[0]
            self.header_size = FILE_HEADER2_SIZE
        if self.size < self.header_size:
            raise FormatError(f"file at 0x{offset:X} is shorter than its header")
        self.data_offset = offset + self.header_size
        self.end = offset + self.size


def parse_sections(blob, start=0, end=None):
    """(kind, offset, header size, size) of each section in blob[start:end]."""
    end = len(blob) if end is None else end
    at = start
    found = []
    while at + 4 <= end:
        size = int.from_bytes(blob[at:at + 3], "little")
        header = 4
        if size == SMALL_LIMIT:
            if at + 8 > end:
                raise FormatError(f"section at 0x{at:X} is cut short")
            size = struct.unpack_from("<I", blob, at + 4)[0]
            header = 8
        if size < header or at + size > end:
            raise FormatError(f"section at 0x{at:X} has size {size}, beyond its file")
        found.append((blob[at + 3], at, header, size))
        at = align(at + size, 4)
    return found


# --------------------------------------------------------------------------
# Volumes

class Volume:
    """A firmware volume held at blob[offset:offset + length]."""

    def __init__(self, blob, offset):
        if offset + 56 > len(blob) or blob[offset + 40:offset + 44] != FV_SIGNATURE:
            raise FormatError(f"no volume header at 0x{offset:X}")
        self.blob = blob
        self.offset = offset
        self.file_system = uuid.UUID(bytes_le=bytes(blob[offset + 16:offset + 32]))
        self.length = struct.unpack_from("<Q", blob, offset + 32)[0]
        self.attributes, self.header_length, _, ext_offset = struct.unpack_from("<IHHH", blob, offset + 44)
        if self.header_length < 56 or self.header_length % 2 or offset + self.length > len(blob) or \
                self.header_length > self.length:
            raise FormatError(f"volume at 0x{offset:X} has a header or length that does not fit")
        if sum(struct.unpack_from(f"<{self.header_length // 2}H", blob, offset)) & 0xFFFF:
            raise FormatError(f"volume at 0x{offset:X}: header checksum is wrong")
        first = self.header_length
        if ext_offset:
            if ext_offset + 20 > self.length:
                raise FormatError(f"volume at 0x{offset:X}: extended header beyond the volume")
            first = ext_offset + struct.unpack_from("<I", blob, offset + ext_offset + 16)[0]
        self.first_file = align(first, 8)
        self.erase_byte = 0xFF if self.attributes & FVB2_ERASE_POLARITY else 0x00

    def is_file_system(self):
        return self.file_system in (FILE_SYSTEM_2, FILE_SYSTEM_3)

    def state_byte(self, state):
        """State bits are stored inverted when erased flash reads ones."""
        return (~state & 0xFF) if self.erase_byte == 0xFF else state

    def files(self):
        """Headers of the files, in order, and the offset (from the volume's
        start) where free space begins."""
        files = []
        at = self.first_file
        while at + FILE_HEADER_SIZE <= self.length:
            start = self.offset + at
            if self.blob[start:start + FILE_HEADER_SIZE] == bytes([self.erase_byte]) * FILE_HEADER_SIZE:
                break
            header = FileHeader(self.blob, start)
            if header.end > self.offset + self.length:
                raise FormatError(f"file {header.name} runs past the end of its volume")
            files.append(header)
            at = align(header.end - self.offset, 8)
        return files, min(at, self.length)


def find_volumes(blob):
    """Every volume header in blob whose checksum holds, in order."""
    volumes = []
    at = blob.find(FV_SIGNATURE)
    while at >= 0:
        if at >= 40:
            try:
                volumes.append(Volume(blob, at - 40))
            except FormatError:
                pass
        at = blob.find(FV_SIGNATURE, at + 1)
    return volumes


def lzma_compress(data):
    """LZMA in the form the firmware's decompressor reads: 5 property bytes,
    the 64-bit uncompressed size, the stream. liblzma's own form writes an
    unknown size there, so it is filled in."""
    packed = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE, preset=6))
    packed[5:13] = struct.pack("<Q", len(data))
    return bytes(packed)


def lzma_decompress(data):
    if len(data) < 13:
        raise FormatError("compressed section is too short")
    size = struct.unpack_from("<Q", data, 5)[0]
    try:
        out = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)
    except lzma.LZMAError as error:
        raise FormatError(f"compressed section does not decompress: {error}") from None
    if len(out) != size:
        raise FormatError(f"compressed section holds {len(out)} bytes, its header says {size}")
    return out


def add_file_to_volume(volume, file_bytes):
    """Writes file_bytes into the volume's free space, with a pad file in
    front when its data asks for more alignment than the free space offers.
    Returns the offset of the file within the volume."""
    if not volume.is_file_system():
        raise FormatError(f"volume at 0x{volume.offset:X} has no file system this tool knows")
    new = FileHeader(file_bytes, 0)
    if new.state != STATE_COMPLETE:
        raise FormatError(f"file state is 0x{new.state:02X}, not that of a complete file (0x07)")
    if new.size != len(file_bytes):
        raise FormatError(f"file size field says {new.size}, the file has {len(file_bytes)} bytes")
    if new.header_size == FILE_HEADER2_SIZE and volume.file_system != FILE_SYSTEM_3:
        raise FormatError("a file of 16 MiB or more needs a volume of the third file system")
    files, free = volume.files()
    for existing in files:
        if existing.name == new.name and existing.kind != FILE_TYPE_PAD:
            raise FormatError(f"the volume already holds a file named {new.name}")
    blob = volume.blob
    base = volume.offset
    if any(b != volume.erase_byte for b in blob[base + free:base + volume.length]):
        raise FormatError("the free space of the volume is not erased")
    alignment = file_data_alignment(new.attributes)
    at = free
    pad = b""
    if (at + new.header_size) % alignment:
        # A pad file fills the gap; it needs room for its own header first.
        data_at = align(at + FILE_HEADER_SIZE + new.header_size, alignment)
        pad_size = data_at - new.header_size - at
        pad = firmware_file(uuid.UUID(int=0xFFFFFFFF_FFFF_FFFF_FFFF_FFFFFFFFFFFF), FILE_TYPE_PAD,
                            bytes([volume.erase_byte]) * (pad_size - FILE_HEADER_SIZE), attributes=0,
                            state=volume.state_byte(STATE_COMPLETE))
        at += pad_size
    needed = at + len(file_bytes) - free
    room = volume.length - free
    if needed > room:
        raise FormatError(f"no room: the volume at 0x{volume.offset:X} has {room} bytes free, "
                          f"the file needs {needed}")
    placed = bytearray(file_bytes)
    placed[23] = volume.state_byte(file_bytes[23])
    blob[base + free:base + free + len(pad)] = pad
    blob[base + at:base + at + len(placed)] = placed
    return at


def is_dxe_volume(volume):
    try:
        files, _ = volume.files()
    except FormatError:
        return False
    return volume.is_file_system() and any(f.kind == FILE_TYPE_DXE_CORE for f in files)


def rewrite_file(volume, header, data):
    """Gives a file of the volume new data: it keeps its name, type, state
    and place; it may grow into the free space if it is the last file, or
    shrink. Header and data checksums are made anew."""
    files, free = volume.files()
    index = next(i for i, f in enumerate(files) if f.offset == header.offset)
    limit = files[index + 1].offset if index + 1 < len(files) else volume.offset + volume.length
    blob = volume.blob
    attributes = header.attributes & ~ATTRIB_LARGE_FILE
    rebuilt = bytearray(firmware_file(header.name, header.kind, data, attributes, 0))
    rebuilt[23] = header.state
    if header.offset + len(rebuilt) > limit:
        raise FormatError(f"no room: file {header.name} would grow to {len(rebuilt)} bytes, "
                          f"{limit - header.offset} are there")
    old_end = header.end
    blob[header.offset:header.offset + len(rebuilt)] = rebuilt
    tail_end = max(old_end, header.offset + len(rebuilt))
    blob[header.offset + len(rebuilt):tail_end] = bytes([volume.erase_byte]) * (tail_end - header.offset - len(rebuilt))


def insert_into_dxe_volume(flash, file_bytes):
    """Finds the volume that holds the DXE core, directly in the flash image
    or inside an LZMA-compressed section of a volume image file, adds the file
    there, and puts compressed section, file and volume back together. Returns
    a line saying where the file went."""
    flash = bytearray(flash)
    for volume in find_volumes(flash):
        if is_dxe_volume(volume):
            at = add_file_to_volume(volume, file_bytes)
            return bytes(flash), f"added at 0x{at:X} of the DXE volume at 0x{volume.offset:X}"
    for volume in find_volumes(flash):
        if not volume.is_file_system():
            continue
        try:
            files, _ = volume.files()
        except FormatError:
            continue
        for header in files:
            if header.kind != FILE_TYPE_FIRMWARE_VOLUME_IMAGE:
                continue
            placed = insert_into_compressed_file(volume, header, file_bytes)
            if placed:
                return bytes(flash), placed
    raise FormatError("no DXE volume (one that holds the DXE core) found in the image")


def insert_into_compressed_file(volume, header, file_bytes):
    blob = volume.blob
    sections = parse_sections(blob, header.data_offset, header.end)
    for index, (kind, at, head, size) in enumerate(sections):
        if kind != SECTION_GUID_DEFINED or size < head + 20:
            continue
        guid = uuid.UUID(bytes_le=bytes(blob[at + head:at + head + 16]))
        data_offset, attributes = struct.unpack_from("<HH", blob, at + head + 16)
        if guid != LZMA_SECTION_GUID or not head + 20 <= data_offset <= size:
            continue
        inner = bytearray(lzma_decompress(bytes(blob[at + data_offset:at + size])))
        for ikind, iat, ihead, isize in parse_sections(inner):
            if ikind != SECTION_FIRMWARE_VOLUME_IMAGE:
                continue
            try:
                inner_volume = Volume(inner, iat + ihead)
            except FormatError:
                continue
            if not is_dxe_volume(inner_volume):
                continue
            placed_at = add_file_to_volume(inner_volume, file_bytes)
            packed = lzma_compress(bytes(inner))
            guided_header = bytes(blob[at + head:at + data_offset])
            body = guided_header + packed
            new_section = section(SECTION_GUID_DEFINED, body)
            # The data offset counts from the section's start, so it moves
            # with the header's form.
            new_head = 8 if len(new_section) - len(body) == 8 else 4
            fixed = bytearray(new_section)
            struct.pack_into("<H", fixed, new_head + 16, new_head + len(guided_header))
            rest = [bytes(blob[s_at:s_at + s_size]) for _, s_at, _, s_size in sections]
            rest[index] = bytes(fixed)
            rewrite_file(volume, header, join_sections(rest))
            return (f"added at 0x{placed_at:X} of the DXE volume (compressed in file {header.name} of the "
                    f"volume at 0x{volume.offset:X}; {size} compressed bytes before, {len(fixed)} after)")
    return None
