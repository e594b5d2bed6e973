# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The authenticated variable store of a firmware's variable flash, read and
written offline, as the UEFI PI firmware volume and variable store formats lay
it out.

The flash file begins with a firmware volume header (file system GUID
FFF12B8D-7696-4C8B-A985-2747075B4F50), followed by the variable store header
(signature AAF32C78-947B-439A-A180-2E144EC37792, size, format 0x5A, state
0xFE) and the variables, each a 60-byte header, the name (UTF-16 with its
NUL) and the data right after it, the next header on a 4-byte boundary;
erased flash reads 0xFF. A variable's state byte goes from 0xFF through
0x7F (header written) to 0x3F (added); an update or a delete clears further
bits of the old copy: 0xFE (in deleted transition) and 0xFD (deleted), so
that an overwritten copy holds 0x3C or 0x3D.

fresh() writes variables into an unused store: the live variables a boot
left behind (live()), or a record a test wants stored before the first
boot."""

import struct
import uuid

NV_DATA_FV = uuid.UUID("FFF12B8D-7696-4C8B-A985-2747075B4F50")
FV_SIGNATURE = b"_FVH"
AUTHENTICATED_STORE = uuid.UUID("AAF32C78-947B-439A-A180-2E144EC37792")
STORE_HEADER = struct.Struct("<16sIBBHI")  # signature, size, format, state, reserved
STORE_FORMATTED, STORE_HEALTHY = 0x5A, 0xFE
# StartId, State, Reserved, Attributes, MonotonicCount, TimeStamp (EFI_TIME),
# PubKeyIndex, NameSize, DataSize, VendorGuid.
VARIABLE_HEADER = struct.Struct("<HBBIQ16sIII16s")
START_ID = 0x55AA
VAR_HEADER_VALID_ONLY, VAR_ADDED = 0x7F, 0x3F
VAR_IN_DELETED_TRANSITION, VAR_DELETED = 0xFE, 0xFD

NON_VOLATILE, BOOTSERVICE_ACCESS, RUNTIME_ACCESS = 0x1, 0x2, 0x4


def align4(value):
    return (value + 3) & ~3


class Variable:
    """One variable as the store keeps it; state and the authentication
    fields are carried as read."""

    def __init__(self, name, guid, data, attributes=NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS,
                 state=VAR_ADDED, monotonic=0, timestamp=bytes(16), pubkey_index=0):
        self.name, self.guid, self.data = name, uuid.UUID(str(guid)), bytes(data)
        self.attributes, self.state = attributes, state
        self.monotonic, self.timestamp, self.pubkey_index = monotonic, bytes(timestamp), pubkey_index

    def key(self):
        return (self.name, self.guid)

    def encode(self):
        name = (self.name + "\0").encode("utf-16-le")
        header = VARIABLE_HEADER.pack(START_ID, self.state, 0, self.attributes, self.monotonic, self.timestamp,
                                      self.pubkey_index, len(name), len(self.data), self.guid.bytes_le)
        body = header + name + self.data
        return body + b"\xff" * (align4(len(body)) - len(body))

    def __repr__(self):
        return "Variable(%r, %s, %d bytes, state 0x%02X)" % (self.name, self.guid, len(self.data), self.state)


class Store:
    """The variable store inside a flash file."""

    def __init__(self, flash):
        self.flash = bytes(flash)
        if self.flash[16:32] != NV_DATA_FV.bytes_le or self.flash[40:44] != FV_SIGNATURE:
            raise ValueError("not a variable flash: no NV data firmware volume header")
        length, _, _, header_length = struct.unpack_from("<Q4sIH", self.flash, 32)
        if length > len(self.flash):
            raise ValueError("volume length 0x%x beyond the file" % length)
        self.start = header_length
        signature, self.size, store_format, state, _, _ = STORE_HEADER.unpack_from(self.flash, self.start)
        if signature != AUTHENTICATED_STORE.bytes_le:
            raise ValueError("not an authenticated variable store")
        if store_format != STORE_FORMATTED or state != STORE_HEALTHY:
            raise ValueError("variable store not formatted and healthy (0x%02X, 0x%02X)" % (store_format, state))
        if self.size < STORE_HEADER.size or self.start + self.size > length:
            raise ValueError("variable store size 0x%x does not fit the volume" % self.size)
        self.first = self.start + align4(STORE_HEADER.size)
        self.end = self.start + self.size
        self.variables, self.free = self._walk()

    def _walk(self):
        variables, at = [], self.first
        while at + VARIABLE_HEADER.size <= self.end:
            (start_id, state, _, attributes, monotonic, timestamp, pubkey_index, name_size, data_size,
             guid) = VARIABLE_HEADER.unpack_from(self.flash, at)
            if start_id != START_ID:
                break
            name_at = at + VARIABLE_HEADER.size
            data_at = name_at + name_size
            following = align4(data_at + data_size)
            if name_size < 2 or name_size % 2 or following > self.end:
                raise ValueError("variable at 0x%x runs past the store" % at)
            name = self.flash[name_at:name_at + name_size].decode("utf-16-le")
            if not name.endswith("\0"):
                raise ValueError("variable name at 0x%x has no NUL" % name_at)
            variables.append(Variable(name[:-1], uuid.UUID(bytes_le=guid), self.flash[data_at:data_at + data_size],
                                      attributes, state, monotonic, timestamp, pubkey_index))
            at = following
        return variables, at

    def live(self):
        """The variables a reader of this store sees: each added copy, and a
        copy left in deleted transition when no added copy of it exists (an
        update cut short before the new copy was complete)."""
        added = {v.key() for v in self.variables if v.state == VAR_ADDED}
        return [v for v in self.variables
                if v.state == VAR_ADDED or
                (v.state == VAR_ADDED & VAR_IN_DELETED_TRANSITION and v.key() not in added)]

    def unused(self):
        """True when no variable was ever written and the space is erased."""
        return not self.variables and all(b == 0xFF for b in self.flash[self.first:self.end])


def fresh(template, variables):
    """The flash file template (a store no variable was ever written to) with
    the variables written in order, each in the added state."""
    store = Store(template)
    if not store.unused():
        raise ValueError("template store is not unused")
    body = b"".join(Variable(v.name, v.guid, v.data, v.attributes, VAR_ADDED, v.monotonic, v.timestamp,
                             v.pubkey_index).encode() for v in variables)
    if store.first + len(body) > store.end:
        raise ValueError("%d bytes of variables do not fit the %d-byte store" % (len(body), store.end - store.first))
    keys = [v.key() for v in variables]
    if len(set(keys)) != len(keys):
        raise ValueError("a variable is given twice")
    return store.flash[:store.first] + body + store.flash[store.first + len(body):]


def compact(flash, template):
    """The live variables of a used store, written into a copy of an unused
    one: what the firmware's own reclaim of the store would leave."""
    return fresh(template, Store(flash).live())
