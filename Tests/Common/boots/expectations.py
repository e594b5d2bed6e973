# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the settings driver must show in real firmware, written down from its
documented behaviour (never taken from the driver's code): the default record
image, the option catalogue, the message texts, the processor signatures that
QEMU's model numbers give, the family hook's option-to-bit tables, the shared
buffer list's rules, the debug tool's register values, and what many loads
may keep."""

# The catalogue and the default image come from the test side's one data
# file, Tests/Common/SettingsCatalogue.json, beside this package; the
# variable's name and GUID from the platform values.
from boots import catalogue, platform_values

_CATALOGUE = catalogue.load()

# Record bytes 32..638 as the defaults writer leaves them, sixteen a row,
# keyed by the offset of the row's first byte. "--" is option 238 at
# offset 343, which the defaults writer does not write.
DEFAULT_IMAGE_ROWS = _CATALOGUE.default_image_rows

RECORD_SIZE = _CATALOGUE.record_size
# The variable the settings record is kept in.
VARIABLE_NAME = platform_values.SETTINGS_VARIABLE_NAME
VARIABLE_GUID = platform_values.SETTINGS_VARIABLE_GUID
OPTIONS_OFFSET = _CATALOGUE.options_offset
USED_LENGTH = _CATALOGUE.used_length
OPTION_COUNT = _CATALOGUE.option_count
BOARD_OPTION = _CATALOGUE.board_option  # set by the board override; lies at offset 343
DEFAULTS_ID = _CATALOGUE.defaults_id
STAMP_ID = _CATALOGUE.stamp_id

# Widths of the option fields; every other id from 0 to 485 is 8 bits wide.
OPTIONS_16 = _CATALOGUE.options_16
OPTIONS_32 = _CATALOGUE.options_32

# Offsets that the catalogue fixes, as a cross-check of the width lists.
KNOWN_OFFSETS = _CATALOGUE.known_offsets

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
# The boot marked "restart" also registers the driver with the boot manager
# and boots a second time from the same variable store.
PROCESSORS = (
    {"name": "model49", "model": 49, "eax": 0x00830F10, "supported": True, "restart": True},
    {"name": "model113", "model": 113, "eax": 0x00870F10, "supported": True, "restart": False},
    {"name": "model16", "model": 16, "eax": 0x00810F00, "supported": False, "restart": False},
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


def sequence(size, seed):
    """The client's fixed byte sequence: a 32-bit LCG seeded with seed, each
    byte bits 23..16 of the state after a step."""
    state = seed
    data = bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        data.append((state >> 16) & 0xFF)
    return bytes(data)


def scenario_content(size):
    """The bytes the client stores for a scenario: the sequence seeded with
    the size."""
    return sequence(size, size)


def expected_record(scenario):
    """Record bytes 32..638 after the load of a scenario: the stored bytes
    when the variable has the record size, the defaults otherwise."""
    if scenario["present"] and scenario["size"] == RECORD_SIZE:
        content = scenario_content(RECORD_SIZE)
        return {offset: content[offset] for offset in range(32, USED_LENGTH)}
    return default_record()


def stored_record(content):
    """Record bytes 32..638 after a load that merged a stored 1663-byte
    variable: the stored bytes (option 238 included, since the board override
    leaves it alone here)."""
    return {offset: content[offset] for offset in range(32, USED_LENGTH)}


# --------------------------------------------------------------------------
# The family hook: which record byte drives which token bit.

NO_CHANGE = 0x0F

# Token 485 (32 bits, Get32/Set32): (record offset, option id, token bit).
TOKEN_485_BITS = (
    (569, 416, 5), (570, 417, 6), (571, 418, 7), (572, 419, 8), (573, 420, 9), (574, 421, 10),
    (575, 422, 11), (577, 424, 12), (579, 426, 16), (581, 428, 26), (583, 430, 27),
)
# Token 498 (64 bits): option 333 + n at offset 486 + n drives bit n.
TOKEN_498_BITS = tuple((486 + n, 333 + n, n) for n in range(64))
# Token 559 (8 bits): option 401 + n at offset 554 + n drives bit n.
TOKEN_559_BITS = tuple((554 + n, 401 + n, n) for n in range(8))
# Token 591 (64 bits): only byte 4 changes, from two switches with a 3-bit
# value each: (switch offset, switch option, value offset, value option).
TOKEN_591_LOW_FIELD = (550, 397, 551, 398)    # byte bits 0 (switch) and 1-3 (value)
TOKEN_591_HIGH_FIELD = (552, 399, 553, 400)   # byte bits 4 (switch) and 5-7 (value)
FAMILY_OPTION_OFFSETS = range(486, 584)        # every byte the hook reads lies here

# The configuration database slots, and the calls of one hook run in order.
PCD_SLOTS = {"Get8": 1, "Get32": 3, "Get64": 4, "GetSize": 7, "Set8": 15, "Set32": 17, "Set64": 18,
             "GetNextToken": 29}
PCD_SLOT_NAMES = {slot: name for name, slot in PCD_SLOTS.items()}
FAMILY_CALLS = (("Get32", 485), ("Set32", 485), ("Get64", 498), ("Get64", 591), ("Get8", 559),
                ("Set64", 498), ("Set64", 591), ("Set8", 559))
FAMILY_TOKENS = (485, 498, 591, 559)
# The first call that reaches the database walks its default space from 0
# and asks the size of each of the four as it comes, by ascending number:
# (slot, number given, answer). The client's space holds only the four.
FAMILY_SIZES = {485: 4, 498: 8, 591: 8, 559: 1}
FAMILY_WALK = tuple(step for given, found in zip((0, 485, 498, 559), (485, 498, 559, 591))
                    for step in (("GetNextToken", given, found), ("GetSize", found, FAMILY_SIZES[found])))
TOKEN_WIDTH_BITS = {485: 32, 498: 64, 591: 64, 559: 8}


def check_family_tables():
    """The tables above agree with the option catalogue."""
    offsets = option_offsets()
    for table in (TOKEN_485_BITS, TOKEN_498_BITS, TOKEN_559_BITS):
        for offset, option, _ in table:
            assert offsets[option] == offset, (option, offset)
    for switch_at, switch, value_at, value in (TOKEN_591_LOW_FIELD, TOKEN_591_HIGH_FIELD):
        assert offsets[switch] == switch_at and offsets[value] == value_at


def tri_state(token, bit, option_byte):
    """0x0F leaves the bit, 0 clears it, any other value sets it."""
    if option_byte == NO_CHANGE:
        return token
    if option_byte == 0:
        return token & ~(1 << bit)
    return token | (1 << bit)


def token_591_byte(byte, record):
    """Byte 4 of token 591 rebuilt from options 397..400."""
    for switch_at, _, value_at, _, shift in (TOKEN_591_LOW_FIELD + (0,), TOKEN_591_HIGH_FIELD + (4,)):
        switch = record[switch_at]
        if switch == NO_CHANGE:
            continue
        if switch == 0:
            byte &= ~(1 << shift)
        else:
            byte &= ~(0xF << shift)
            byte |= (((record[value_at] & 7) << 1) | 1) << shift
    return byte & 0xFF


def family_tokens(tokens, record):
    """What one family hook run writes: {token: value}, from the values read
    and the record bytes (offset -> byte)."""
    out = {}
    value = tokens[485]
    for offset, _, bit in TOKEN_485_BITS:
        value = tri_state(value, bit, record[offset])
    out[485] = value & 0xFFFFFFFF
    value = tokens[498]
    for offset, _, bit in TOKEN_498_BITS:
        value = tri_state(value, bit, record[offset])
    out[498] = value & 0xFFFFFFFFFFFFFFFF
    byte = token_591_byte((tokens[591] >> 32) & 0xFF, record)
    out[591] = (tokens[591] & ~(0xFF << 32) | (byte << 32)) & 0xFFFFFFFFFFFFFFFF
    value = tokens[559]
    for offset, _, bit in TOKEN_559_BITS:
        value = tri_state(value, bit, record[offset])
    out[559] = value & 0xFF
    return out


# The client's two family records: the sequence with the seed, then every
# byte of offsets 486..583 set to FAMILY_TRI_STATES[(offset + rotation) % 8],
# then options 397..400 (offsets 550..553) as given. Token values before
# the first call, and how many calls come in a row.
FAMILY_TRI_STATES = (0x0F, 0x00, 0x01, 0x0E, 0x10, 0xFF, 0x0F, 0x00)
FAMILY_CASES = (
    {"name": "family-a", "seed": 0xFA01, "rotation": 0, "options397_400": (0x00, 0x0F, 0x10, 0x0D),
     "tokens": {485: 0xA5A55A5A, 498: 0x0123456789ABCDEF, 591: 0xFEDCBA9976543210, 559: 0x96}, "calls": 2},
    {"name": "family-b", "seed": 0xFA02, "rotation": 3, "options397_400": (0x01, 0x05, 0x00, 0x0F),
     "tokens": {485: 0x5A5AA5A5, 498: 0xFEDCBA9876543210, 591: 0x123456FF9ABCDEF0, 559: 0x69}, "calls": 1},
)


def family_record(case):
    """The 1663 bytes the client stores for a family case."""
    record = bytearray(sequence(RECORD_SIZE, case["seed"]))
    for offset in FAMILY_OPTION_OFFSETS:
        record[offset] = FAMILY_TRI_STATES[(offset + case["rotation"]) % 8]
    record[550:554] = bytes(case["options397_400"])
    return bytes(record)


# --------------------------------------------------------------------------
# The shared buffer list.

HEAP_SIGNATURE = 0x50414548
HEAP_WRONG_SIGNATURE = 0x51414548
HEAP_POOL_KIND_RUNTIME = 8
HEAP_STATE_LISTED = 1
HEAP_LIST_REVISION = 1
EFI_BOOT_SERVICES_DATA = 4
EFI_RUNTIME_SERVICES_DATA = 6

# The hand-off blocks the client puts into its list, in order: (heap buffer
# block name?, signature, handle, size, pool kind, state). Data byte i of
# block k is ((k + 1) * 0x11 + 3 * i) & 0xFF; header bytes 14 and 15 are
# 0xA0 + k and 0xC0 + k.
HEAP_BLOCKS = (
    (True, HEAP_SIGNATURE, 0x5A01, 5, 0, 1),
    (False, HEAP_SIGNATURE, 0x5A08, 4, 0, 1),
    (True, HEAP_SIGNATURE, 0x5A02, 4, 0, 0),
    (True, HEAP_SIGNATURE, 0x5A03, 4, 0, 2),
    (True, HEAP_WRONG_SIGNATURE, 0x5A04, 4, 0, 1),
    (True, HEAP_SIGNATURE, 0x5A05, 12, 8, 1),
    (True, HEAP_SIGNATURE, 0x5A06, 0, 0, 1),
    (True, HEAP_SIGNATURE, 0x5A07, 3, 0xFF, 1),
    (True, HEAP_SIGNATURE, 0x5A01, 7, 0, 1),
)


def expected_heap_nodes():
    """The nodes the owner of the list must build, in list order: blocks with
    the heap buffer name, the signature and state 1, in hand-off order."""
    nodes = []
    for k, (named, signature, handle, size, kind, state) in enumerate(HEAP_BLOCKS):
        if not named or signature != HEAP_SIGNATURE or state != HEAP_STATE_LISTED:
            continue
        nodes.append({
            "handle": handle, "size": size, "kind": kind, "state": state,
            "reserved": bytes((0xA0 + k, 0xC0 + k)),
            "data": bytes(((k + 1) * 0x11 + 3 * i) & 0xFF for i in range(size)),
            "memtype": EFI_RUNTIME_SERVICES_DATA if kind == HEAP_POOL_KIND_RUNTIME else EFI_BOOT_SERVICES_DATA,
        })
    return nodes


def first_heap_size(handle):
    """The size a lookup of handle finds: the first listed node wins; 0 when
    there is none."""
    return next((node["size"] for node in expected_heap_nodes() if node["handle"] == handle), 0)


# --------------------------------------------------------------------------
# The debug tool channel.

DEBUG_TOOL_PORT = 0x99CC          # DR2 while the tool's breakpoint is set
DEBUG_TOOL_DR7 = 0x2000420        # the whole DR7 the arming writes
CR4_DE = 1 << 3                   # debugging extensions


# --------------------------------------------------------------------------
# Many loads in one boot.

SOAK_LOADS = 50
PAGE_SIZE = 4096
# Each load keeps its image (SizeOfImage in whole pages, since the image
# cannot be unloaded) and, on a supported processor, its 1663-byte record.
# On top of that the firmware keeps its own account of every loaded image
# (image handle, loaded-image record, protocol entries, debug image entry),
# and its pool rounds the record's block up and leaves the pages it carves
# blocks from partly used; all that is allowed up to this many bytes per
# load. OVMF (Debian's package) takes about 1.2 KiB per load for an image
# without a record and 2.5 KiB with one; a second record kept per load
# would pass the bound.
SOAK_FIRMWARE_ALLOWANCE = 3072
# Under a heap guard on every pool and page type (the hardened platform)
# every pool block gets pages of its own with a guard page behind it, so
# each block the driver keeps costs two pages: the shared list's interface
# (boot-services pool, never freed; every load builds its own list here) and,
# on a supported processor, the record. The firmware's own account of a load
# (half a dozen pool blocks, and the guards around the image's pages) takes
# about 68 KiB, as measured on OVMF's DEBUG build; the bound allows 72 KiB,
# so one more block kept per load (two more pages) would pass it.
SOAK_GUARDED_BLOCK = 2 * PAGE_SIZE
SOAK_GUARDED_FIRMWARE_ALLOWANCE = 72 * 1024


def soak_bounds(size_of_image, supported, heap_guard=False):
    """(least, most) bytes of free memory each load may take."""
    image = (size_of_image + PAGE_SIZE - 1) // PAGE_SIZE * PAGE_SIZE
    if heap_guard:
        least = image + SOAK_GUARDED_BLOCK * (2 if supported else 1)
        return least, least + SOAK_GUARDED_FIRMWARE_ALLOWANCE
    least = image + (RECORD_SIZE if supported else 0)
    return least, least + SOAK_FIRMWARE_ALLOWANCE


# --------------------------------------------------------------------------
# The boot manager.

RESTART_SEED = 0xB007             # the record stored before the restart
LOAD_OPTION_ACTIVE = 0x1
TOOL_BUFFER_HANDLE = 0xA014
