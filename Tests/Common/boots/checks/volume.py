# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the firmware-volume client (FvClient.efi) reports of a driver that
the DXE core dispatched from a firmware volume: its lines ("FVC <kind>
key=value ..."), parsed once, and the checks of the file, the image, the
protocols and the record. Used by the firmware-volume test and the platform
test."""

import re

from .. import expectations as ex
from .. import firmware as fw
from .. import lines as client_lines
from .. import platform_values
from .table import check_table

CLIENT = "FvClient.efi"
# The driver's file name and what its volume file must hold, as the
# hand-over folder documents them.
FILE_GUID = platform_values.DRIVER_FILE_GUID
UI_NAME = "SettingsDxe"
# PUSH variable architectural protocol, PUSH PCD protocol, AND, END.
DEPEX = bytes.fromhex("02e268561e8184d411bcf10080c73c888102" "0640b3115bd80a4da290d5a571310ef7" "0308")
# The same, AND FALSE: it can never hold.
NEVER_DEPEX = DEPEX[:-1] + bytes([0x07, 0x03, 0x08])
MEDIA_FW_FILE, MEDIA_FW_VOLUME = "04.06", "04.07"
DONE = "FVC DONE"


def lines(result):
    return [line.strip() for line in fw.clean_serial(result.serial).split("\n") if line.strip().startswith("FVC ")]


def parse(result):
    seen = {"images": [], "files": [], "protocols": {}, "table": None}
    holder = client_lines.Block("table")
    for line in lines(result):
        tokens = line.split()
        kind = tokens[1]
        values = client_lines.fields(tokens[2:])
        if kind == "IMAGE":
            seen["images"].append(values)
        elif kind == "FILE":
            seen["files"].append(values)
        elif kind == "PROTOCOL":
            seen["protocols"][values.get("name")] = values
        elif kind == "TBL":
            holder.add(kind, tokens, values)
        else:
            seen[kind] = values
    seen["table"] = holder
    return seen


def position_list(values):
    text = values.get("positions", "")
    return [int(p) for p in text.split(",")] if text else []


def check_common(check, result, seen):
    if result.timed_out:
        check.fail("QEMU", "to shut down by itself", "killed after the timeout")
    check.expect("client final line", True, DONE in lines(result), show=str)
    files = seen["files"]
    check.expect("volumes holding the driver's file", 1, len(files), show=str)
    if files:
        check.expect("file's user-interface name", UI_NAME, files[0].get("ui"), show=str)
    return files[0] if files else {}


def check_dispatched(check, result, record, prefix=""):
    """The checks of a boot whose volume holds the driver's file, with the
    stored record the driver must have loaded; prefix goes before each case's
    name."""
    seen = parse(result)
    check.case(prefix + "driver file in the volume")
    found = check_common(check, result, seen)
    check.expect("file's dependency expression", DEPEX.hex().upper(), found.get("depex"), show=str)

    check.case(prefix + "started by the DXE core from the volume")
    handles = seen.get("HANDLES", {})
    shell = int(handles.get("shell", "-1"))
    images = seen["images"]
    check.expect("images loaded from the driver's file", 1, len(images), show=str)
    image = images[0] if images else {}
    check.expect("image file path", f"{MEDIA_FW_FILE}({FILE_GUID})", image.get("file-path"), show=str)
    check.expect("image's device is a firmware volume", 1, int(image.get("device-is-volume", "-1")), show=str)
    volume = re.fullmatch(rf"{MEDIA_FW_VOLUME}\(([0-9A-F-]{{36}})\)", image.get("device", ""))
    check.expect("device path of the image's device: one firmware volume node", True, bool(volume), show=str)
    if volume:
        check.expect("loaded image device path", f"{MEDIA_FW_VOLUME}({volume.group(1)})/{MEDIA_FW_FILE}({FILE_GUID})",
                     image.get("image-path"), show=str)
    check.expect("started by the root image (the DXE core)", 1, int(image.get("parent-is-root", "-1")), show=str)
    at = int(image.get("position", "-1"))
    check.expect("image handle created before the shell's", True, 0 <= at < shell, show=str)

    check.case(prefix + "protocols in place before the shell ran")
    for name in ("hook", "heaplist"):
        values = seen["protocols"].get(name, {})
        positions = position_list(values)
        check.expect(f"{name} protocol instances", 1, len(positions), show=str)
        check.expect(f"{name} protocol handle after the driver's image, before the shell's", True,
                     all(at < p < shell for p in positions), show=str)

    check.case(prefix + "record loaded from the stored variable")
    table = seen.get("TABLE", {})
    check.expect("option table call status", ex.EFI_SUCCESS, int(table.get("status", "-1")))
    check.expect("option table capacity afterwards", ex.TABLE_CAPACITY, int(table.get("capacity", "-1")), show=str)
    check_table(check, seen["table"].table, record)


def check_never(check, boots):
    result = boots[0]
    seen = parse(result)
    check.case("never-holding dependency: file in the volume")
    found = check_common(check, result, seen)
    check.expect("file's dependency expression", NEVER_DEPEX.hex().upper(), found.get("depex"), show=str)
    check.case("never-holding dependency: driver not started")
    check.expect("images loaded from the driver's file", 0, len(seen["images"]), show=str)
    for name in ("hook", "heaplist"):
        count = int(seen["protocols"].get(name, {}).get("count", "-1"))
        check.expect(f"{name} protocol instances", 0, count, show=str)
