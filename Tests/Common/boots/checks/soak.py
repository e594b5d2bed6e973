# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Many loads in one boot (Client/Soak.cpp): every load as expected, and what
free memory each may keep."""

import struct

from .. import expectations as ex
from .. import firmware as fw
from ..lines import value
from .checker import SETUP, block, expect_status


def size_of_image(path):
    """SizeOfImage from the PE32+ optional header of the image file."""
    with open(path, "rb") as image:
        data = image.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is not a PE image")
    return struct.unpack_from("<I", data, pe + 4 + 20 + 56)[0]


def check_soak(check, processor, run, build_efi):
    check.case("many loads")
    test = block(check, run, "soak")
    if test is None:
        return
    soak = test.first("SOAK")
    supported = processor["supported"]
    check.expect("loads made", ex.SOAK_LOADS, value(soak, "loads"), show=str)
    expect_status(check, "storing the 1663-byte record" + SETUP, soak, "var")
    bad = value(soak, "bad")
    if bad != 0:
        first = test.first("SOAKBAD")
        check.fail("loads as expected", f"all {ex.SOAK_LOADS}",
                   f"{bad} not; the first, load {value(first, 'index') + 1}: LoadImage {value(first, 'load'):#x}, "
                   f"StartImage {value(first, 'start'):#x}, {value(first, 'hooks')} hook and "
                   f"{value(first, 'heaplists')} shared list protocol instances, removal "
                   f"{value(first, 'clean-hook'):#x}/{value(first, 'clean-heaplist'):#x}")
    expect_status(check, "reading the memory map before", soak, "map-before")
    expect_status(check, "reading the memory map after", soak, "map-after")
    before, after = value(soak, "free-before"), value(soak, "free-after")
    image = size_of_image(f"{build_efi}/{fw.DRIVER_FILE}")
    least, most = ex.soak_bounds(image, supported)
    if before > 0 and after > 0 and value(soak, "loads") > 0:
        per_load = (before - after) / value(soak, "loads")
        check.note(f"{per_load:.0f} bytes kept per load, expected {least}..{most}")
        if not least <= per_load <= most:
            what = "image pages and record" if supported else "image pages"
            check.fail("free memory kept per load", f"between {least} ({what}) and {most} bytes",
                       f"{per_load:.0f} bytes ({before} bytes free before, {after} after)")
    else:
        check.fail("free memory before and after", "reported", "missing")
    check.expect("C caller on the last load: option table entries", ex.OPTION_COUNT if supported else 0,
                 value(soak, "entries"), show=str)
    check.expect("C caller on the last load: capacity asked for", ex.TABLE_CAPACITY if supported else 0,
                 value(soak, "required"), show=str)
    expect_status(check, "a 1 MiB pool block after the loads", soak, "probe")
