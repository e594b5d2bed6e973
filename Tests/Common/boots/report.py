# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The readable account of a boot, rendered from the client's parsed lines
(boots.lines): the same lines the checks read, put into sentences. Nothing here
judges; the words only say what was seen, and where the documented value is
plain from the line itself (capacity raised, bytes beyond the buffer) they
say when it differs."""

import re

from . import expectations as ex
from .lines import conversions, unescape, value

STATUS_NAMES = {
    0: "EFI_SUCCESS",
    0x8000000000000001: "EFI_LOAD_ERROR",
    0x8000000000000002: "EFI_INVALID_PARAMETER",
    0x8000000000000003: "EFI_UNSUPPORTED",
    0x8000000000000004: "EFI_BAD_BUFFER_SIZE",
    0x8000000000000005: "EFI_BUFFER_TOO_SMALL",
    0x8000000000000006: "EFI_NOT_READY",
    0x8000000000000007: "EFI_DEVICE_ERROR",
    0x8000000000000008: "EFI_WRITE_PROTECTED",
    0x8000000000000009: "EFI_OUT_OF_RESOURCES",
    0x800000000000000E: "EFI_NOT_FOUND",
    0x800000000000000F: "EFI_ACCESS_DENIED",
    0x8000000000000013: "EFI_NOT_STARTED",
    0x8000000000000014: "EFI_ALREADY_STARTED",
    0x8000000000000019: "EFI_INCOMPATIBLE_VERSION",
    0x800000000000001A: "EFI_SECURITY_VIOLATION",
}


def status(values, key="status"):
    number = value(values, key)
    if number < 0:
        return "not reported"
    return STATUS_NAMES.get(number, f"{number:#x}")


def hexa(values, key):
    number = value(values, key)
    return "not reported" if number < 0 else f"{number:#X}".replace("0X", "0x")


def printable(text):
    return "".join(c if " " <= c < "\x7f" else f"\\x{ord(c):02X}" for c in text)


def render_message(message):
    """The message as the firmware's print would show it: the usual
    conversions, hex digits in upper case, line breaks dropped; a string or
    anything unusual shows its raw slot rather than following a pointer."""
    text = message["format"]
    args = list(message["args"])
    out = []
    at = 0

    def take():
        return args.pop(0) if args else 0

    for match in conversions(text):
        out.append(text[at:match.start()])
        at = match.end()
        flags, star, precision, length, letter = (match.group(1), match.group(2), match.group(4),
                                                  match.group(5), match.group(6))
        if letter == "%":
            out.append("%")
            continue
        digits = re.match(r"%[-+ 0#,]*\*?([0-9]*)", match.group(0)).group(1)
        width = take() if star else int(digits or 0)
        if precision == "*":
            take()
        slot = take()
        wide = bool(length)
        narrow = slot if wide else slot & 0xFFFFFFFF
        if letter in "xX":
            shown = f"{narrow:X}"
        elif letter == "u":
            shown = str(narrow)
        elif letter in "di":
            shown = str(narrow - (1 << (64 if wide else 32)) if narrow >> (63 if wide else 31) else narrow)
        elif letter == "p":
            shown = f"0x{slot:016X}"
        elif letter == "r":
            shown = STATUS_NAMES.get(slot, f"{slot:#x}")
        elif letter == "c":
            shown = printable(chr(slot & 0xFF))
        else:
            shown = f"<{letter} {slot:#X}>".replace("0X", "0x")
        if "-" in flags:
            shown = shown.ljust(width)
        elif "0" in flags and letter in "xXudi":
            sign = shown[:1] if shown[:1] == "-" else ""
            shown = sign + shown[len(sign):].rjust(width - len(sign), "0")
        else:
            shown = shown.rjust(width)
        out.append(shown)
    out.append(text[at:])
    return printable("".join(out).replace("\n", "").replace("\r", ""))


def decode_table(table):
    """Record bytes 33..638 rebuilt from an exported option table, and a
    summary; None for the record when the table does not decode."""
    widths = ex.option_widths()
    offsets = ex.option_offsets()
    entries = {}
    per_width = {1: 0, 2: 0, 4: 0, 8: 0}
    at = ex.TABLE_HEADER_SIZE
    while True:
        if at + 2 > len(table):
            return None, f"stopped at byte {at}"
        option = int.from_bytes(table[at:at + 2], "little")
        if option == 0xFFFF:
            break
        width = 1 << (table[at + 2] & 3)
        if option >= ex.OPTION_COUNT or option in entries or width != widths[option]:
            return None, f"stopped at byte {at}"
        entries[option] = bytes(table[at + 3:at + 3 + width])
        per_width[width] += 1
        at += 3 + width
    if len(entries) != ex.OPTION_COUNT:
        return None, f"{len(entries)} entries, not every option"
    record = {}
    for option, data in entries.items():
        for k, byte in enumerate(data):
            record[offsets[option] + k] = byte
    summary = (f"{len(entries)} entries ({per_width[1]} of 8 bits, {per_width[2]} of 16, {per_width[4]} of 32, "
               f"{per_width[8]} of 64), end marker at byte {at}")
    return record, summary


def record_rows(record):
    rows = []
    for row in range(32, ex.USED_LENGTH, 16):
        cells = ["--" if i not in record else f"{record[i]:02X}" for i in range(row, min(row + 16, ex.USED_LENGTH))]
        rows.append(f"      {row:>3}: " + " ".join(cells))
    return rows


def differing(record, wanted, offsets):
    return [i for i in offsets if record.get(i) != wanted[i]]


class Report:
    def __init__(self, processor):
        self.processor = processor
        self.out = []
        self.first_record = None

    def say(self, text=""):
        self.out.append(text)

    # The boot's own lines --------------------------------------------------

    def boot(self, top):
        cpuid = top.first("CPUID")
        image = top.first("IMAGE")
        debug = top.first("DBGPROTO")
        present = top.first("PRESENT")
        supported = "a model the driver supports" if self.processor["supported"] else \
            "not a model the driver supports"
        self.say("Settings driver in real firmware")
        eax = value(cpuid, "eax")
        self.say("  CPUID 0x80000001 EAX " + ("not reported" if eax < 0 else f"0x{eax:08X}") + f" ({supported})")
        self.say(f"  driver image: {value(image, 'size')} bytes, read with {status(image)}")
        self.say(f"  debug-print protocol: {value(debug, 'firmware')} of the firmware set aside, "
                 f"recorder installed with {status(debug)}")
        if value(present, "variable") == 1:
            self.say(f"  the variable was already stored ({value(present, 'variable-size')} bytes); "
                     "it is put back at the end")

    def restored(self, top):
        restore = top.first("RESTORE")
        if restore:
            self.say()
            self.say(f"Restored: variable {status(restore, 'variable')}, "
                     f"debug-print protocol {status(restore, 'debugprint')}")

    # Shared pieces ---------------------------------------------------------

    def load(self, values, prefix="load"):
        self.say(f"  {prefix}: LoadImage {status(values, 'load')}, StartImage {status(values, 'start')}")

    def hook_call(self, call):
        capacity_in, capacity_out = value(call, "cap-in"), value(call, "cap-out")
        text = f"    hook {hexa(call, 'hook')}, capacity {capacity_in}"
        if value(call, "buffer") == 0:
            text += ", no buffer"
        text += f": {status(call)}"
        if capacity_out != capacity_in:
            text += f", capacity raised to {capacity_out}"
        changed, beyond = value(call, "changed"), value(call, "beyond")
        if changed == 0 and beyond == 0:
            text += ", buffer untouched"
        else:
            text += f", {changed} bytes written"
            if beyond != 0:
                text += f", {beyond} BEYOND THE CAPACITY"
        if value(call, "intact") != 1:
            text += ", HOOK DATA CHANGED"
        self.say(text)

    def table(self, table, stored):
        """stored: the stored record's bytes when the variable had the record
        size, else None (the first load's record is shown in full, later
        ones against it)."""
        signature = bytes(table[0:4])
        self.say(f"    table signature \"{printable(signature.decode('latin-1'))}\" "
                 f"({'as expected' if signature == ex.TABLE_SIGNATURE else 'WRONG'}), "
                 f"version {int.from_bytes(table[4:8], 'little')}")
        record, summary = decode_table(table)
        if record is None:
            self.say(f"    table could not be decoded: {summary}")
            return
        self.say(f"    {summary}")
        used = range(ex.OPTIONS_OFFSET, ex.USED_LENGTH)
        if stored is not None:
            differ = differing(record, stored, used)
            self.say("    record bytes 33..638: " + (
                "equal to the stored variable's" if not differ else
                f"{len(differ)} of 606 DIFFER from the stored variable's"))
        elif self.first_record is None:
            self.first_record = record
            self.say("    record bytes 32..638 rebuilt from the table (byte 32 is not exported):")
            for row in record_rows(record):
                self.say(row)
        else:
            differ = differing(record, self.first_record, used)
            if not differ:
                self.say("    record bytes 33..638: the same as after the first load")
            else:
                self.say(f"    record bytes 33..638: {len(differ)} of 606 differ from the first load, "
                         "the first of them:")
                for offset in differ[:8]:
                    self.say(f"      byte {offset}: {self.first_record[offset]:02X} -> {record[offset]:02X}")
        board = ex.option_offsets()[ex.BOARD_OPTION]
        self.say(f"    option {ex.BOARD_OPTION} (board override) = {record[board]:#04X}".replace("0X", "0x"))

    # Blocks ----------------------------------------------------------------

    def scenario(self, block):
        var = block.first("VAR")
        present = value(var, "present") == 1
        self.say(f"  variable {'written' if present else 'deleted'}: {status(var)}, "
                 f"firmware now holds {value(var, 'stored')} bytes")
        load = block.first("LOAD")
        self.say(f"  LoadImage: {status(load, 'load')}, StartImage: {status(load, 'start')}")
        self.say(f"  settings hook protocol: {'installed' if value(load, 'hooks') > 0 else 'not installed'}; "
                 f"shared buffer list protocol: {'installed' if value(load, 'heaplists') > 0 else 'not installed'}")
        if not block.messages:
            self.say("  messages: none")
        else:
            self.say(f"  messages ({len(block.messages)}):")
            for message in block.messages:
                self.say(f"    [0x{message['level']:08X}] {render_message(message)}")
        lost = value(block.first("MSGS"), "lost")
        if lost > 0:
            self.say(f"    ({lost} more not kept)")
        calls = block.all("CALL")
        if calls:
            self.say("  option table through the hook protocol:")
            for call in calls[:3]:
                self.hook_call(call)
            size = value(var, "size")
            stored = ex.stored_record(ex.sequence(size, size)) if present and size == ex.RECORD_SIZE else None
            if len(block.table) >= ex.TABLE_HEADER_SIZE:
                self.table(block.table, stored)
            if calls[3:]:
                self.say("  hook identifiers that run nothing:")
            for call in calls[3:]:
                self.hook_call(call)
        self.cleanup(block)

    def cleanup(self, block):
        for clean in block.all("CLEAN"):
            if value(clean, "hook") != 0 or value(clean, "heaplist") != 0:
                self.say("  (could not remove the protocols of this load)")

    def debug(self, block):
        words = {
            "before": "as the firmware leaves them",
            "plain": "after a load with DR2 as found",
            "marked": "DR2 set to the tool's port 0x99CC, CR4.DE cleared",
            "armed": "after a load with the tool's port in DR2",
            "restored": "put back",
        }
        loads = {values.get("step"): values for values in block.all("DBGLOAD")}
        for step, values in ((values.get("step"), values) for values in block.all("DBG")):
            if step in loads:
                self.load(loads[step])
            cr4 = value(values, "cr4")
            self.say(f"  {words.get(step, step)}: DR2 {hexa(values, 'dr2')}, DR7 {hexa(values, 'dr7')}, "
                     f"CR4 {hexa(values, 'cr4')} ({'DE set' if cr4 >= 0 and cr4 & ex.CR4_DE else 'DE clear'}), "
                     f"MSR 0xC001100A {hexa(values, 'msr')}")
        self.cleanup(block)

    def walk(self, block, step):
        listed = block.first("LIST", step=step)
        self.say(f"  list: revision {value(listed, 'revision')}, {value(listed, 'nodes')} nodes"
                 + (", back at the head" if value(listed, "closed") == 1 else ", NOT BACK AT THE HEAD")
                 + ("" if value(listed, "backlinks") == 1 else ", BACK LINKS WRONG"))
        for node in block.all("NODE", step=step):
            runtime = value(node, "kind") == ex.HEAP_POOL_KIND_RUNTIME
            self.say(f"    node {value(node, 'index')}: handle {hexa(node, 'handle')}, {value(node, 'size')} bytes, "
                     f"pool kind {hexa(node, 'kind')}, in memory of type {value(node, 'memtype')} "
                     f"({'runtime' if runtime else 'boot'} data expected), "
                     f"{'data copied' if value(node, 'copied') == 1 else 'DATA NOT COPIED'}")

    def shared_list(self, block):
        hobs = block.first("HOBS")
        self.say(f"  {value(hobs, 'size')} bytes of hand-off blocks put in the configuration table: "
                 f"{status(hobs, 'install')}")
        for step, name in (("owner", "owner"), ("adopter", "adopter")):
            load = block.first("LISTLOAD", step=step)
            if not load:
                continue
            self.say(f"  {name} load: LoadImage {status(load, 'load')}, StartImage {status(load, 'start')}, "
                     f"shared list protocol instances: {value(load, 'heaplists')}")
            if step == "owner":
                self.walk(block, step)
                for count in block.all("CCOUNT"):
                    self.say(f"  C caller: {value(count, 'count')} nodes; handle {hexa(count, 'handle')} "
                             f"found with {value(count, 'size')} bytes")
            else:
                adopt = block.first("ADOPT")
                self.say("  after the second load: "
                         + ("the same protocol instance" if value(adopt, "same-instance") == 1
                            else "NOT THE SAME PROTOCOL INSTANCE")
                         + (", the same nodes" if value(adopt, "same-nodes") == 1 else ", THE NODES CHANGED"))
                self.walk(block, step)
        self.say(f"  the firmware's hand-off block list put back: {status(block.first('HOBSBACK'))}")
        self.cleanup(block)

    def family(self, block, case):
        self.say(f"  configuration database protocol replaced: {status(block.first('PCDSWAP'))}")
        load = block.first("FAMLOAD")
        if load:
            self.say(f"  record stored: {status(load, 'var')}; load: LoadImage {status(load, 'load')}, "
                     f"StartImage {status(load, 'start')}, hook protocol instances {value(load, 'hooks')}")
        for invoke in block.all("INVOKE"):
            self.say(f"  InvokeHook(0xD0000002) call {value(invoke, 'call') + 1}: {status(invoke)}")
        calls = block.all("PCD")
        if calls:
            self.say("  configuration database calls, in order:")
        for call in calls:
            slot = value(call, "slot")
            name = ex.PCD_SLOT_NAMES.get(slot, "an unexpected slot")
            arrow = "<-" if name.startswith("Set") else "->"
            self.say(f"    {name} (slot {slot}) token {value(call, 'token')} {arrow} {hexa(call, 'value')}")
        tokens = block.first("TOKENS")
        if tokens:
            self.say("  tokens now: " + ", ".join(f"{t} {hexa(tokens, f't{t}')}" for t in ex.FAMILY_TOKENS))
        export = block.first("CEXPORT")
        if export:
            exported = {}
            for row in block.all("FAMREC"):
                for k, byte in enumerate(bytes.fromhex(row.get("bytes", ""))):
                    exported[value(row, "at") + k] = byte
            record = ex.family_record(case)
            same = value(export, "valid") == 1 and not differing(exported, record, ex.FAMILY_OPTION_OFFSETS)
            self.say(f"  C caller: {value(export, 'entries')} table entries (capacity asked: "
                     f"{value(export, 'required')}); record bytes 486..583 {'as stored' if same else 'NOT AS STORED'}")
        self.say(f"  the firmware's configuration database protocol put back: {status(block.first('PCDBACK'))}")
        self.cleanup(block)

    def soak(self, block):
        soak = block.first("SOAK")
        loads = value(soak, "loads")
        before, after = value(soak, "free-before"), value(soak, "free-after")
        kept = (before - after) // loads if loads > 0 and before > after else 0
        self.say(f"  {loads} loads, {value(soak, 'bad')} of them not as expected")
        self.say(f"  free memory before {before} bytes, after {after} bytes: {kept} bytes kept per load "
                 f"(image in memory: {value(soak, 'image-size')} bytes)")
        self.say(f"  the last load still exports {value(soak, 'entries')} table entries; "
                 f"a 1 MiB pool block afterwards: {status(soak, 'probe')}")

    def boot_setup(self, block):
        setup = block.first("BOOTSETUP")
        self.say(f"  Driver{value(setup, 'option'):04X} ({value(setup, 'option-size')} bytes) stored: "
                 f"{status(setup, 'driver')}; DriverOrder: {status(setup, 'order')}")
        self.say(f"  record for the next boot stored: {status(setup, 'record')}; restarting (warm)")

    def boot_check(self, block):
        seen = block.first("BOOTSEEN")
        self.say(f"  at the client's start: {value(seen, 'hooks')} hook protocol and {value(seen, 'heaplists')} "
                 "shared list protocol instances")
        images = value(seen, "images")
        who = ("" if images <= 0 else
               ", loaded by the shell" if value(seen, "parent-shell") == 1 else
               ", loaded by a firmware module (the boot manager), not the shell"
               if value(seen, "parent-firmware") == 1 else ", loaded by another image, not the shell")
        self.say(f"  images of SettingsDxe.efi: {images}{who}")
        entries = value(block.first("CEXPORT"), "entries")
        text = f"  option table: {entries} entries"
        if entries > 0:
            record, _ = decode_table(block.table)
            wanted = ex.stored_record(ex.sequence(ex.RECORD_SIZE, ex.RESTART_SEED))
            same = record is not None and not differing(record, wanted, range(ex.OPTIONS_OFFSET, ex.USED_LENGTH))
            text += ("; record bytes 33..638 as the stored variable asks" if same
                     else "; record bytes 33..638 NOT AS STORED")
        self.say(text)
        clean = block.first("BOOTCLEAN")
        self.say(f"  load option, order and variables put back: {status(clean, 'option')}, "
                 f"{status(clean, 'order')}, {status(clean, 'record')}")

    def other(self, block):
        """A block this report has no sentences for: its lines as they came."""
        for kind, values in block.lines:
            self.say(f"  {kind} " + " ".join(f"{key}={unescape(text)}" for key, text in values.items()))

    def block(self, block):
        self.say()
        self.say(block.title or block.name)
        families = {case["name"]: case for case in ex.FAMILY_CASES}
        renderers = {
            "debug": self.debug,
            "sharedlist": self.shared_list,
            "soak": self.soak,
            "bootsetup": self.boot_setup,
            "bootcheck": self.boot_check,
        }
        if block.name.startswith("scenario-"):
            self.scenario(block)
        elif block.name in families:
            self.family(block, families[block.name])
        else:
            renderers.get(block.name, self.other)(block)
        if not block.ended:
            self.say(f"  (the block did not end; the client stopped after \"{block.last}\")")


def render(processor, run):
    """The lines of the readable account of one boot."""
    report = Report(processor)
    if run.top.first("CPUID"):
        report.boot(run.top)
    restore_before = "bootsetup"  # the client restores before it prepares the restart
    for block in run.order:
        if block.name == restore_before:
            report.restored(run.top)
            restore_before = None
        report.block(block)
    if restore_before is not None:
        report.restored(run.top)
    return report.out
