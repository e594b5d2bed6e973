# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The checks of the platform boots (Tests/Platform): quiet logs, the DXE
core's dispatch and protection lines for the driver, the platform driver's
account of the four configuration tokens, gdb on the symbol file at the
logged address, the guard page that stops a write past the record, and
the hand-over's firmware file in volumes that EDK II's GenFv makes."""

import pathlib
import re
import subprocess

from .. import ffs
from ..handover import FAMILY, INITIAL
from ..platform_boots import all_lines, debug_lines
from . import volume

ROOT = pathlib.Path(__file__).resolve().parents[4]


def check_quiet_log(check, result, what):
    """No assertion and no processor exception anywhere in a boot's logs."""
    lines = all_lines(result)
    asserts = [line for line in lines if "ASSERT" in line]
    exceptions = [line for line in lines if line.startswith("!!!! ")]
    check.expect(f"{what}: lines with ASSERT", "none", "; ".join(asserts[:3]) or "none", show=str)
    check.expect(f"{what}: exception reports", "none", "; ".join(exceptions[:2]) or "none", show=str)
    check.expect(f"{what}: debug log written", True, len(lines) > 100, show=str)


LOAD_LINE = re.compile(r"^Loading driver at 0x([0-9A-F]+) EntryPoint=0x([0-9A-F]+) ?(\S*)")
PROTECT_LINE = re.compile(r"^SetUefiImageMemoryAttributes - 0x([0-9A-F]+) - 0x([0-9A-F]+) \(0x([0-9A-F]+)\)")
EFI_MEMORY_XP, EFI_MEMORY_RO = 0x4000, 0x20000


def dispatch_of(result, image, name=volume.FILE_GUID):
    """The DXE core's lines for the driver's file: the dispatch line, the load
    line (base, entry point, name) and the protection lines for the image's
    pages that follow before the next driver is loaded."""
    lines = debug_lines(result)
    found = {"dispatch": None, "load": None, "protect": []}
    for index, line in enumerate(lines):
        if line != "Loading driver " + name:
            continue
        found["dispatch"] = line
        for after in lines[index + 1:]:
            if found["load"] is None:
                match = LOAD_LINE.match(after)
                if match:
                    found["load"] = (after, int(match.group(1), 16), int(match.group(2), 16), match.group(3))
                continue
            if after.startswith("Loading driver"):
                break
            match = PROTECT_LINE.match(after)
            base = found["load"][1]
            if match and base <= int(match.group(1), 16) < base + image.size_of_image:
                found["protect"].append((after, int(match.group(1), 16), int(match.group(2), 16),
                                         int(match.group(3), 16)))
        break
    return found


def check_dispatch_lines(check, result, image, protected):
    """The dispatch line names the driver's file, the load line the image;
    the entry point lies where the image puts it; with image protection,
    code pages read-only and every other page not executable."""
    found = dispatch_of(result, image)
    check.expect("DXE core's dispatch line for the driver's file", "Loading driver " + volume.FILE_GUID,
                 found["dispatch"], show=str)
    load = found["load"]
    check.expect("load line names the image", "SettingsDxe.efi", load[3] if load else None, show=str)
    if load:
        check.expect("entry point, from the load address", load[1] + image.entry, load[2])
    if protected and load:
        text = next(s for s in image.sections if s[0] == ".text")
        wanted = []
        for section, rva, size, _, _ in image.sections:
            pages = (size + 0xFFF) & ~0xFFF
            code = section == text[0]
            wanted.append((load[1] + rva, pages, code))
        wanted.insert(0, (load[1], 0x1000, False))  # the headers
        seen = [(at, size, bool(attrs & EFI_MEMORY_RO) and not attrs & EFI_MEMORY_XP) for _, at, size, attrs in
                found["protect"]]
        merged = []
        for at, size, code in wanted:
            if merged and not code and not merged[-1][2] and merged[-1][0] + merged[-1][1] == at:
                merged[-1] = (merged[-1][0], merged[-1][1] + size, False)
            else:
                merged.append((at, size, code))
        check.expect("protection of each part of the image (address, size, code read-only or data no-execute)",
                     merged, seen, show=str)
        no_execute = all(attrs & EFI_MEMORY_XP for _, _, _, attrs in found["protect"] if not attrs & EFI_MEMORY_RO)
        check.expect("every page that is not code is not executable", True, no_execute, show=str)
    return found


PLATFORM_LINE = re.compile(r"^SettingsPlatform: (\S+) (.*)$")


def platform_lines(result):
    out = {}
    for line in debug_lines(result):
        match = PLATFORM_LINE.match(line)
        if match:
            fields = dict(item.split("=", 1) for item in match.group(2).split() if "=" in item)
            key = match.group(1) + ("-" + fields["when"] if "when" in fields else "")
            out[key] = fields
    return out


MISSING_MESSAGE = "PCD tokens 485/498/559/591 not all there with their sizes: none is written"


def check_tokens(check, result, numbers, expected_numbers, after):
    """The platform driver's account of the family hook call: the four
    tokens by name before and after, and the driver's own message."""
    seen = platform_lines(result)
    check.expect("platform driver's debug-print protocol installed", "Success",
                 seen.get("debug-print", {}).get("status"), show=str)
    check.expect("numbers the platform driver read the four by", expected_numbers,
                 {t: int(seen.get("tokens-before", {}).get("n%d" % t, "-1")) for t in FAMILY}, show=str)
    check.expect("numbers the platform's build gave the four", expected_numbers, numbers, show=str)
    check.expect("InvokeHook(0xD0000002) status", "Success", seen.get("invoked", {}).get("status"), show=str)
    for when, values in (("before", INITIAL), ("after", after)):
        got = seen.get("tokens-" + when, {})
        for token in FAMILY:
            check.expect(f"token {token} {when} the hook, read by name", values[token],
                         int(got.get("v%d" % token, "-1"), 16) if "v%d" % token in got else None)
    messages = sum(1 for line in debug_lines(result) if line == MISSING_MESSAGE)
    check.expect("the driver's message that no token is written", 0 if after != INITIAL else 1, messages, show=str)


def check_symbols(check, symbols, image, load):
    """gdb reads the symbol file at the load address the log printed and
    finds the entry point's source line."""
    if not load:
        check.fail("load address for gdb", "in the log", "missing")
        return
    base, entry = load[1], load[2]
    command = "add-symbol-file %s -o %d" % (symbols, base - image.image_base)
    done = subprocess.run(["gdb", "-nx", "-batch", "-ex", command, "-ex", "info line *0x%x" % entry],
                          capture_output=True, text=True, timeout=120)
    found = re.search(r'Line (\d+) of "([^"]+)" starts at address 0x([0-9a-f]+) <(\w+)', done.stdout)
    source = ROOT / "SettingsDxe" / "ImageEntry.cpp"
    line = next(n for n, text in enumerate(source.read_text().splitlines(), 1)
                if re.search(r"\bImageEntryPoint\(", text))
    check.expect("gdb: the entry point's source line at the logged address",
                 (line, "./SettingsDxe/ImageEntry.cpp", entry, "ImageEntryPoint"),
                 (int(found.group(1)), found.group(2), int(found.group(3), 16), found.group(4)) if found
                 else done.stdout.strip()[-200:] + done.stderr.strip()[-200:], show=str)
    return found


OVERFLOW = "SettingsOverflow.efi"
OVERFLOW_LINE = re.compile(r"^SettingsOverflow: (\S+) (.*)$")
EXCEPTION_LINE = re.compile(r"^!!!! X64 Exception Type - ([0-9A-F]{2})\(")
CR2_LINE = re.compile(r"\bCR2\s+-\s+([0-9A-F]+)")
EXCEPTION_DATA = re.compile(r"^ExceptionData - ([0-9A-F]+)")


def fault_reported(text):
    """The exception report is complete once the image it happened in is named."""
    return "!!!! X64 Exception Type" in text and "!!!! Find image" in text


def check_overflow(check, result):
    lines = all_lines(result)
    said = [(m.group(1), dict(i.split("=", 1) for i in m.group(2).split()))
            for m in map(OVERFLOW_LINE.match, lines) if m]
    loaded = next((f for kind, f in said if kind == "loaded"), {})
    writes = [int(f["address"], 16) for kind, f in said if kind == "writing"]
    record = int(loaded.get("record", "0"), 16)
    check.expect("the copy's load status", 0, int(loaded.get("status", "-1"), 16))
    check.expect("record allocated", True, record != 0, show=str)
    check.expect("writes announced: the byte past the record, then the next", [record + 1663, record + 1664], writes)
    check.expect("the copy ran on after its writes", False, any(kind == "no" for kind, _ in said), show=str)
    kinds = [m.group(1) for m in map(EXCEPTION_LINE.match, lines) if m]
    check.expect("exceptions reported", ["0E"], kinds, show=str)
    cr2 = next((int(m.group(1), 16) for m in map(CR2_LINE.search, lines) if m), None)
    data = next((int(m.group(1), 16) for m in map(EXCEPTION_DATA.match, lines) if m), None)
    check.expect("faulting address (CR2)", record + 1664, cr2)
    check.expect("faulting address starts a page (the guard page past the pool block)", True,
                 cr2 is not None and cr2 % 0x1000 == 0, show=str)
    # Page-fault error code: bit 0 present, bit 1 write.
    check.expect("fault: a write to a page not present", 0b10, (data or 0) & 0b11 if data is not None else None)
    image = next((line for line in lines if line.startswith("!!!! Find image")), "")
    check.expect("the firmware finds the faulting code in the copy", True, "SettingsOverflow" in image, show=str)
    return [line for line in lines if line.startswith("SettingsOverflow:") or line.startswith("!!!! ") or
            CR2_LINE.search(line) or EXCEPTION_DATA.match(line)]


GENFV_INF = """\
[options]
EFI_BLOCK_SIZE = 0x1000
EFI_NUM_BLOCKS = 0x10
[attributes]
EFI_ERASE_POLARITY = %d
EFI_READ_STATUS = TRUE
EFI_WRITE_STATUS = TRUE
EFI_READ_ENABLED_CAP = TRUE
EFI_WRITE_ENABLED_CAP = TRUE
EFI_FVB2_ALIGNMENT_16 = TRUE
[files]
EFI_FILE_NAME = SettingsDxe.ffs
"""


def check_firmware_file(check, tree, dist, work):
    """The README's account of SettingsDxe.ffs "as it is", by EDK II's own
    tools: GenFv takes the file into a volume of either erase polarity and
    stores its state byte for that polarity (0xF8 where erased flash reads
    ones, 0x07 where it reads zeros), every other byte as shipped, and
    VolInfo reads a valid DRIVER file there; a byte copy that keeps 0x07 in a
    volume that erases to ones is no file to VolInfo."""
    tools = pathlib.Path(tree) / "BaseTools" / "Source" / "C" / "bin"
    shipped = (pathlib.Path(dist) / "SettingsDxe.ffs").read_bytes()
    where = (pathlib.Path(work) / "volumes").resolve()
    where.mkdir()
    (where / "SettingsDxe.ffs").write_bytes(shipped)

    def volinfo(name):
        result = subprocess.run([str(tools / "VolInfo"), name], capture_output=True, text=True, cwd=where)
        return result.stdout + result.stderr

    for polarity, state in ((1, 0xF8), (0, 0x07)):
        what = "GenFv volume of erase polarity %d" % polarity
        (where / ("polarity%d.inf" % polarity)).write_text(GENFV_INF % polarity)
        image = "polarity%d.fv" % polarity
        made = subprocess.run([str(tools / "GenFv"), "-i", "polarity%d.inf" % polarity, "-o", image,
                               "-g", str(ffs.FILE_SYSTEM_2).upper()], capture_output=True, text=True, cwd=where)
        check.expect(what + ": GenFv exit status", 0, made.returncode, show=str)
        blob = (where / image).read_bytes() if made.returncode == 0 else b""
        at = blob.find(shipped[:16])
        placed = blob[at:at + len(shipped)] if at >= 0 else b""
        check.expect(what + ": the file's state byte", state, placed[23] if placed else None)
        check.expect(what + ": every other byte as shipped", True,
                     len(placed) == len(shipped) and placed[:23] == shipped[:23] and placed[24:] == shipped[24:],
                     show=str)
        report = volinfo(image)
        check.expect(what + ": VolInfo reads a DRIVER file of that state", True,
                     "EFI_FV_FILETYPE_DRIVER" in report and "File State:       0x%02X" % state in report, show=str)
        if polarity == 1 and placed:
            copy = bytearray(blob)
            copy[at + 23] = shipped[23]
            (where / "copied.fv").write_bytes(copy)
            check.expect("the shipped bytes copied into that volume: VolInfo finds no file", True,
                         "cannot find the first file" in volinfo("copied.fv"), show=str)
