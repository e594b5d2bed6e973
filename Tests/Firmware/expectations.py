"""What the settings driver must show in real firmware, written down from its
documented behaviour (never taken from the driver's code): the default record
image, the option catalogue, the message texts and the processor signatures
that QEMU's model numbers give."""

# Record bytes 32..638 as the defaults writer leaves them, sixteen a row,
# keyed by the offset of the row's first byte. "--" is option 238 at
# offset 343, which the defaults writer does not write.
DEFAULT_IMAGE_ROWS = {
    32: "FE FF 01 01 03 0F 03 00 01 00 00 00 FF FF 03 FF",
    48: "F5 0F 03 FF FF FF 00 00 00 02 00 00 00 00 00 00",
    64: "00 00 10 08 FF 02 00 00 00 00 00 00 00 00 10 08",
    80: "FF 02 00 00 00 00 00 00 00 00 10 08 FF 02 00 00",
    96: "00 00 00 00 00 00 10 08 FF 02 00 00 00 00 00 00",
    112: "00 00 10 08 FF 02 00 00 00 00 00 00 00 00 10 08",
    128: "FF 02 00 00 00 00 00 00 00 00 10 08 FF 02 00 00",
    144: "00 00 00 00 00 00 10 08 FF 00 00 00 00 00 00 01",
    160: "00 00 00 00 00 00 00 00 03 03 03 FF FF FF FF FF",
    176: "03 03 03 03 00 FF 03 03 FF FF 07 07 07 FF 03 FF",
    192: "FF FF FF 0B 0C 20 32 3C FF FF 03 03 00 64 00 00",
    208: "00 FF FF 0F 00 00 FF FF FF FF FF FF FF 00 39 FF",
    224: "FF 00 1A FF FF 00 12 00 00 00 00 03 00 03 00 38",
    240: "01 00 C0 00 00 84 00 FF FF FF FF FF FF FF FF FF",
    256: "FF FF FF FF FF FF 04 06 FF 00 00 FF 00 00 00 FF",
    272: "FF FF FF FF FF FF FF FF FF 00 FF FF 08 FF FF 08",
    288: "01 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 FF",
    304: "FF FF 00 03 01 00 00 00 00 00 00 00 00 00 00 00",
    320: "00 00 00 00 00 00 00 00 00 00 00 03 00 02 01 02",
    336: "01 00 0F 0F 00 0F 0F -- 0F 00 0F 0F 0F 00 00 0F",
    352: "0F 0F 0F 0F 00 00 FF FF 00 FF 0F 00 00 00 00 00",
    368: "00 00 00 00 00 00 00 0F C8 00 00 00 00 0F 00 00",
    384: "00 00 00 00 BC 02 00 00 00 00 00 00 00 00 00 02",
    400: "00 01 00 0F 0F 00 0F 0F 0F 0F 00 00 00 00 00 00",
    416: "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00",
    432: "0F 11 00 03 00 04 00 00 00 0F 0F FF FF FC FF FB",
    448: "FF FF FF 00 00 03 00 04 00 00 00 28 0A 00 00 00",
    464: "00 00 0F 00 00 0F 0F 02 0F 0F 0F 00 0F 00 0F 0F",
    480: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F",
    496: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F",
    512: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F",
    528: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F",
    544: "0F 0F 0F 0F 0F 0F 0F 00 0F 01 0F 0F 0F 0F 0F 0F",
    560: "0F 0F 0F 0F 0F 0F 0F 00 01 0F 0F 0F 0F 0F 0F 0F",
    576: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 02 0F",
    592: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F",
    608: "0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F 0F",
    624: "0F 0F 0F 0F 0F 0F 0F 00 FF 0F 0F 0F 02 FF FF",
}

RECORD_SIZE = 1663
OPTIONS_OFFSET = 33
USED_LENGTH = 639
OPTION_COUNT = 486
BOARD_OPTION = 238          # set by the board override; lies at offset 343
DEFAULTS_ID = 0x41E78B2B
STAMP_ID = 0x52178B22

# Widths of the option fields; every other id from 0 to 485 is 8 bits wide.
OPTIONS_16 = (12, 86, 143, 149, 151, 153, 244, 286, 287)
OPTIONS_32 = (7, 21, 22, 27, 28, 33, 34, 39, 40, 45, 46, 51, 52, 57, 58, 63, 64, 119, 217, 218, 222, 223,
              257, 258, 259, 261, 265, 267, 270, 284, 301, 302, 305, 306, 307, 308, 309)

# Offsets that the catalogue fixes, as a cross-check of the width lists.
KNOWN_OFFSETS = {0: 33, 7: 40, 12: 48, 119: 205, 238: 343, 309: 459, 310: 463, 485: 638}

# The option table export.
TABLE_SIGNATURE = b"$INV"
TABLE_VERSION = 1
TABLE_HEADER_SIZE = 32
TABLE_CAPACITY = 2107        # what the hook demands
TABLE_WRITTEN = 2098         # what it writes
TABLE_END_AT = 2096
HOOK_OPTION_TABLE = 0xFFFFFFFE
IDLE_HOOKS = (0x0, 0xFFFFFFFFFFFFFFFE)

ERROR_LEVEL = 0x80000000
SIZE_MESSAGE = "No QZB Variable, Force loading QZB variable default value.(OrgSize=0x%x, NewSize=0x%x)\n"
STATUS_MESSAGE = "No QZB Variable, Force loading QZB variable default value.(Status=0x%x)\n"
FOUND_MESSAGE = "Found QZB Variable: oID=0x%08x, nID=0x%08x, Offset = 0x%08x\n"
ASSERT_MESSAGE = "\nASSERT_EFI_ERROR (Status = %r)\n"
SETTINGS_MESSAGES = (SIZE_MESSAGE, STATUS_MESSAGE, FOUND_MESSAGE)

EFI_SUCCESS = 0
EFI_NOT_FOUND = 0x800000000000000E

# QEMU's -cpu qemu64,family=23,model=M,stepping=0 and what CPUID 0x80000001
# EAX then reads; the driver supports signatures 0x00830F00 and 0x00870F00.
PROCESSORS = (
    {"name": "model49", "model": 49, "eax": 0x00830F10, "supported": True},
    {"name": "model113", "model": 113, "eax": 0x00870F10, "supported": True},
    {"name": "model16", "model": 16, "eax": 0x00810F00, "supported": False},
)

# The stored-variable scenarios the client runs, in its order, and the
# message each must produce on a supported processor.
SCENARIOS = (
    {"name": "absent", "present": False, "size": 0, "message": (SIZE_MESSAGE, (0x0, 0x67F))},
    {"name": "size1662", "present": True, "size": 1662, "message": (SIZE_MESSAGE, (0x67E, 0x67F))},
    {"name": "size1664", "present": True, "size": 1664, "message": (SIZE_MESSAGE, (0x680, 0x67F))},
    {"name": "size1663", "present": True, "size": 1663,
     "message": (FOUND_MESSAGE, (STAMP_ID, DEFAULTS_ID, USED_LENGTH))},
)


def option_widths():
    """Width in bytes of every option id, 0..485."""
    widths = [1] * OPTION_COUNT
    for option in OPTIONS_16:
        widths[option] = 2
    for option in OPTIONS_32:
        widths[option] = 4
    return widths


def option_offsets():
    """Record offset of every option id: packed in id order from offset 33."""
    offsets = []
    at = OPTIONS_OFFSET
    for width in option_widths():
        offsets.append(at)
        at += width
    assert at == USED_LENGTH, at
    for option, offset in KNOWN_OFFSETS.items():
        assert offsets[option] == offset, (option, offsets[option], offset)
    return offsets


def default_record():
    """Bytes 32..638 of the record loaded without a usable stored variable,
    as a dict offset -> byte. Option 238 keeps the 0 of the zero-filled
    record: QEMU has no management controller, so pin 60 reads as all ones
    and the board override leaves the option alone."""
    record = {}
    for start, row in DEFAULT_IMAGE_ROWS.items():
        for index, cell in enumerate(row.split()):
            record[start + index] = 0 if cell == "--" else int(cell, 16)
    assert sorted(record) == list(range(32, USED_LENGTH)), "default image rows do not cover 32..638"
    return record


def scenario_content(size):
    """The bytes the client stores for a scenario: a 32-bit LCG seeded with
    the size, each byte bits 23..16 of the state after a step."""
    state = size
    data = bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        data.append((state >> 16) & 0xFF)
    return bytes(data)


def expected_record(scenario):
    """Record bytes 32..638 after the load of a scenario: the stored bytes
    when the variable has the record size, the defaults otherwise."""
    if scenario["present"] and scenario["size"] == RECORD_SIZE:
        content = scenario_content(RECORD_SIZE)
        return {offset: content[offset] for offset in range(32, USED_LENGTH)}
    return default_record()
