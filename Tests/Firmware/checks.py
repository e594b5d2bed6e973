# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every check of a boot, in one place: the boot's own lines, the
stored-variable scenarios, the debug registers, the shared buffer list, the
family hook, many loads in one boot and the boot manager. The client's lines
come parsed (lines.py); every expected value comes from expectations.py; each
mismatch is one message naming what differs."""

import os
import struct

import expectations as ex
import firmware as fw
from lines import DONE_LINE, START_LINE, conversions, number, parse, value

SETUP = " (test setup)"
SCENARIO = "scenario-"  # the block name of a scenario, before its own


def size_of_image(path):
    """SizeOfImage from the PE32+ optional header of the image file."""
    with open(path, "rb") as image:
        data = image.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is not a PE image")
    return struct.unpack_from("<I", data, pe + 4 + 20 + 56)[0]


def block(check, run, name):
    """The test block, or None after a message saying why it is unusable."""
    test = run.block(name)
    if test is None:
        check.fail(f"the client's \"{name}\" lines", "reported", "missing")
        return None
    if not test.ended:
        check.fail(f"the end of the client's \"{name}\" lines", "reported",
                   f"missing: the client stopped after \"{test.last}\"")
        return None
    return test


def expect_status(check, what, values, key="status"):
    check.expect(what, ex.EFI_SUCCESS, value(values, key))


def expect_cleanup(check, test):
    for clean in test.all("CLEAN"):
        expect_status(check, "removing the settings hook protocol" + SETUP, clean, "hook")
        expect_status(check, "removing the shared buffer list protocol" + SETUP, clean, "heaplist")
    if not test.all("CLEAN"):
        check.fail("removing the protocols of the load" + SETUP, "reported", "missing")


def expect_load(check, label, values):
    check.expect(f"{label}: LoadImage status", ex.EFI_SUCCESS, value(values, "load"))
    check.expect(f"{label}: StartImage status", ex.EFI_SUCCESS, value(values, "start"))


# --------------------------------------------------------------------------
# The checker

class Checker:
    """Collects mismatches for one boot, one case (a scenario, a check or the
    boot itself) at a time, so that the summary counts cases."""

    MAX_PER_CASE = 25

    def __init__(self, processor):
        self.processor = processor
        self.cases = []  # (name, [mismatch, ...])
        self.skips = []  # (name, reason)
        self.notes = {}  # case name -> what to show beside it

    def case(self, name):
        self.cases.append((name, []))

    def note(self, text):
        self.notes[self.cases[-1][0]] = text

    def skip(self, name, reason):
        self.skips.append((name, reason))

    def skipped(self):
        return len(self.skips)

    def fail(self, what, expected, seen):
        name, problems = self.cases[-1]
        problems.append(f"{self.processor['name']}, {name}: {what}: expected {expected}, seen {seen}")

    def expect(self, what, expected, seen, show=hex):
        """A mismatch when seen differs; -1 and None stand for a value the
        client did not report."""
        if expected != seen:
            self.fail(what, show(expected), "nothing reported" if seen is None or seen == -1 else show(seen))

    def passed(self):
        return sum(1 for _, problems in self.cases if not problems)

    def failed(self):
        return sum(1 for _, problems in self.cases if problems)

    def messages(self):
        out = []
        for _, problems in self.cases:
            out.extend(problems[:self.MAX_PER_CASE])
            if len(problems) > self.MAX_PER_CASE:
                out.append(f"  ... and {len(problems) - self.MAX_PER_CASE} more in the same case")
        return out


def slot_is_64bit(format_text):
    """For each conversion of a format: does the printer read all 64 bits of
    its slot? Plain %x, %d, %u and %c read 32; %lx, %p and %r read 64."""
    wide = []
    for match in conversions(format_text):
        if match.group(6) == "%":
            continue
        if match.group(2):
            wide.append(False)
        if match.group(4) == "*":
            wide.append(False)
        wide.append(bool(match.group(5)) or match.group(6) in "prsag")
    return wide


def check_message_args(check, what, message, expected_args):
    check.expect(f"{what} argument count", len(expected_args), message["nargs"], show=str)
    wide = slot_is_64bit(message["format"])
    for index, (expected, seen) in enumerate(zip(expected_args, message["args"])):
        mask = 0xFFFFFFFFFFFFFFFF if index < len(wide) and wide[index] else 0xFFFFFFFF
        if expected & mask != seen & mask:
            check.fail(f"{what} argument {index + 1}", hex(expected), hex(seen))


def describe_value(value_bytes):
    return "0x" + int.from_bytes(value_bytes, "little").to_bytes(len(value_bytes), "big").hex().upper()


def check_table(check, table, record):
    """The "$INV" table written into a 0xFF-filled buffer of 2107 bytes."""
    if len(table) != ex.TABLE_CAPACITY:
        check.fail("option table dump length", ex.TABLE_CAPACITY, len(table))
        return
    check.expect("table signature", ex.TABLE_SIGNATURE, bytes(table[0:4]), show=repr)
    check.expect("table version", ex.TABLE_VERSION, int.from_bytes(table[4:8], "little"))
    for offset in range(8, ex.TABLE_HEADER_SIZE):
        check.expect(f"table header byte {offset} (not written)", 0xFF, table[offset])
    widths = ex.option_widths()
    offsets = ex.option_offsets()
    order = [i for i in range(ex.OPTION_COUNT) if widths[i] == 1] + list(ex.OPTIONS_16) + list(ex.OPTIONS_32)
    codes = {1: 0, 2: 1, 4: 2, 8: 3}
    at = ex.TABLE_HEADER_SIZE
    for option in order:
        width = widths[option]
        seen_id = int.from_bytes(table[at:at + 2], "little")
        if seen_id != option:
            check.fail(f"table entry at byte {at}: option id", option, seen_id)
            return  # everything behind it is shifted
        type_byte = table[at + 2]
        check.expect(f"option {option} type byte (width code {codes[width]}, other bits untouched)",
                     0xFC | codes[width], type_byte)
        seen = bytes(table[at + 3:at + 3 + width])
        wanted = bytes(record[offsets[option] + k] for k in range(width))
        if seen != wanted:
            bytes_text = ", ".join(
                f"record byte {offsets[option] + k}: expected 0x{wanted[k]:02X}, seen 0x{seen[k]:02X}"
                for k in range(width) if wanted[k] != seen[k])
            check.fail(f"option {option} ({8 * width}-bit, record offset {offsets[option]})",
                       describe_value(wanted), f"{describe_value(seen)} ({bytes_text})")
        at += 3 + width
    check.expect("table end marker position", ex.TABLE_END_AT, at, show=str)
    check.expect(f"table end marker at byte {at}", 0xFFFF, int.from_bytes(table[at:at + 2], "little"))
    for offset in range(ex.TABLE_WRITTEN, ex.TABLE_CAPACITY):
        check.expect(f"table byte {offset} (behind the table, not written)", 0xFF, table[offset])


def check_call(check, call, hook, capacity, writes, buffer=True):
    label = f"hook {hex(hook)} with capacity {capacity}" + ("" if buffer else " and no buffer")
    if call is None:
        check.fail(f"{label}", "a call", "none reported")
        return
    check.expect(f"{label}: hook id", hook, call.get("hook"))
    check.expect(f"{label}: capacity offered", capacity, call.get("cap-in"), show=str)
    check.expect(f"{label}: buffer passed", int(buffer), call.get("buffer"), show=str)
    check.expect(f"{label}: InvokeHook status", ex.EFI_SUCCESS, call.get("status"))
    check.expect(f"{label}: capacity afterwards", ex.TABLE_CAPACITY, call.get("cap-out"), show=str)
    if not writes:
        check.expect(f"{label}: bytes written into the buffer", 0, call.get("changed"), show=str)
    check.expect(f"{label}: bytes written beyond the capacity", 0, call.get("beyond"), show=str)
    check.expect(f"{label}: hook data and request left as passed", 1, call.get("intact"), show=str)


def check_scenario(check, processor, expected, seen):
    if seen is None:
        check.fail("scenario", "reported", "missing")
        return
    if not seen.ended:
        check.fail("scenario end line", "present", f"missing: the client stopped after \"{seen.last}\"")
        return
    var = seen.first("VAR")
    if expected["present"]:
        check.expect("SetVariable status (test setup)", ex.EFI_SUCCESS, value(var, "status"))
        check.expect("stored variable size (test setup)", expected["size"], value(var, "stored"), show=str)
    else:
        status = value(var, "status")
        if status not in (ex.EFI_SUCCESS, ex.EFI_NOT_FOUND):
            check.fail("deleting the variable (test setup)", "EFI_SUCCESS or EFI_NOT_FOUND", hex(status))
        check.expect("stored variable size (test setup)", 0, value(var, "stored"), show=str)
    load = seen.first("LOAD")
    check.expect("LoadImage status", ex.EFI_SUCCESS, value(load, "load"))
    check.expect("StartImage status", ex.EFI_SUCCESS, value(load, "start"))
    hook_expected = 1 if processor["supported"] else 0
    check.expect("settings hook protocol instances", hook_expected, value(load, "hooks"), show=str)
    check.expect("shared buffer list protocol instances", 1, value(load, "heaplists"), show=str)

    check.expect("messages lost by the recorder", 0, value(seen.first("MSGS"), "lost"), show=str)
    settings_messages = []
    for message in seen.messages:
        if message["truncated"]:
            check.fail(f"message {message['index']}", "a text under 200 bytes", "a longer one")
        if message["format"] in ex.SETTINGS_MESSAGES:
            settings_messages.append(message)
        elif message["format"] == ex.ASSERT_MESSAGE:
            check.expect("level of the assertion message", ex.ERROR_LEVEL, message["level"])
        else:
            check.fail(f"message {message['index']}", "only the settings and assertion messages",
                       repr(message["format"]))
    if processor["supported"]:
        text, args = expected["message"]
        if [m["format"] for m in settings_messages] != [text]:
            check.fail("settings messages", repr([text]), repr([m["format"] for m in settings_messages]))
        else:
            message = settings_messages[0]
            check.expect("message level", ex.ERROR_LEVEL, message["level"])
            check_message_args(check, "message", message, args)
    elif settings_messages:
        check.fail("settings messages on an unsupported processor", "none",
                   repr([m["format"] for m in settings_messages]))

    calls = [{key: number(text) for key, text in call.items()} for call in seen.all("CALL")]
    if processor["supported"]:
        check.expect("hook calls reported", 5, len(calls), show=str)
        padded = calls + [None] * 5
        check_call(check, padded[0], ex.HOOK_OPTION_TABLE, 0, writes=False, buffer=False)
        check_call(check, padded[1], ex.HOOK_OPTION_TABLE, ex.TABLE_CAPACITY - 1, writes=False)
        check_call(check, padded[2], ex.HOOK_OPTION_TABLE, ex.TABLE_CAPACITY, writes=True)
        for index, hook in enumerate(ex.IDLE_HOOKS):
            check_call(check, padded[3 + index], hook, ex.TABLE_CAPACITY, writes=False)
        if seen.table_gap is not None:
            check.fail("option table dump", "contiguous lines", f"a gap at byte {seen.table_gap}")
        check_table(check, seen.table, ex.expected_record(expected))
    else:
        check.expect("hook calls reported", 0, len(calls), show=str)

    clean = seen.first("CLEAN")
    check.expect("removing the settings hook protocol (test cleanup)", ex.EFI_SUCCESS, value(clean, "hook"))
    check.expect("removing the shared buffer list protocol (test cleanup)", ex.EFI_SUCCESS,
                 value(clean, "heaplist"))


# --------------------------------------------------------------------------
# Debug tool channel

def check_debug(check, run):
    check.case("debug registers")
    test = block(check, run, "debug")
    if test is None:
        return
    before = test.first("DBG", step="before")
    plain = test.first("DBG", step="plain")
    marked = test.first("DBG", step="marked")
    armed = test.first("DBG", step="armed")
    restored = test.first("DBG", step="restored")
    check.expect("DR2 as the firmware leaves it" + SETUP, 0, value(before, "dr2"))
    expect_load(check, "load with DR2 0", test.first("DBGLOAD", step="plain"))
    for register in ("dr2", "dr7", "cr4"):
        check.expect(f"{register.upper()} after a load with DR2 0 (no tool: nothing armed)",
                     value(before, register), value(plain, register))
    check.expect("DR2 written with the tool's port" + SETUP, ex.DEBUG_TOOL_PORT, value(marked, "dr2"))
    check.expect("CR4 with DE cleared before the arming load" + SETUP,
                 value(before, "cr4") & ~ex.CR4_DE, value(marked, "cr4"))
    expect_load(check, "load with DR2 0x99CC", test.first("DBGLOAD", step="armed"))
    check.expect("DR2 after the arming load", ex.DEBUG_TOOL_PORT, value(armed, "dr2"))
    check.expect("DR7 after the arming load (written whole)", ex.DEBUG_TOOL_DR7, value(armed, "dr7"))
    if value(marked, "cr4") >= 0:
        check.expect("CR4 after the arming load (DE added, nothing else changed)",
                     value(marked, "cr4") | ex.CR4_DE, value(armed, "cr4"))
    for register in ("dr2", "dr7", "cr4"):
        check.expect(f"{register.upper()} put back" + SETUP, value(before, register), value(restored, register))
    expect_cleanup(check, test)


# --------------------------------------------------------------------------
# Shared buffer list

def check_nodes(check, step, test):
    expected = ex.expected_heap_nodes()
    listed = test.first("LIST", step=step)
    check.expect(f"{step}: list protocol Revision", ex.HEAP_LIST_REVISION, value(listed, "revision"))
    # Pool, not the image: the interface outlives an image whose entry fails.
    check.expect(f"{step}: memory type of the list protocol's interface", ex.EFI_BOOT_SERVICES_DATA,
                 value(listed, "memtype"), show=str)
    check.expect(f"{step}: nodes in the list", len(expected), value(listed, "nodes"), show=str)
    check.expect(f"{step}: the walk comes back to the list head", 1, value(listed, "closed"), show=str)
    check.expect(f"{step}: every back link names the node before", 1, value(listed, "backlinks"), show=str)
    seen = {value(node, "index"): node for node in test.all("NODE", step=step)}
    for index, want in enumerate(expected):
        node = seen.get(index)
        label = f"{step}: node {index} (handle {want['handle']:#x}, {want['size']} bytes)"
        if node is None:
            check.fail(label, "reported", "missing")
            continue
        check.expect(f"{label}: signature", ex.HEAP_SIGNATURE, value(node, "sig"))
        check.expect(f"{label}: handle", want["handle"], value(node, "handle"))
        check.expect(f"{label}: size", want["size"], value(node, "size"), show=str)
        check.expect(f"{label}: pool kind", want["kind"], value(node, "kind"))
        check.expect(f"{label}: state", want["state"], value(node, "state"))
        check.expect(f"{label}: header bytes 14 and 15 (carried along)", want["reserved"].hex().upper(),
                     node.get("rsv"), show=str)
        check.expect(f"{label}: memory type of the node", want["memtype"], value(node, "memtype"), show=str)
        check.expect(f"{label}: data copied out of the hand-off block", 1, value(node, "copied"), show=str)
        data = node.get("data", "")
        check.expect(f"{label}: data", want["data"].hex().upper() or "-", data, show=str)


def check_shared_list(check, run):
    check.case("shared buffer list")
    test = block(check, run, "sharedlist")
    if test is None:
        return
    hobs = test.first("HOBS")
    check.expect("shared list protocols left before the first load" + SETUP, 0, value(hobs, "lists-before"),
                 show=str)
    check.expect("the firmware's hand-off block list" + SETUP, 1, value(hobs, "firmware-list"), show=str)
    expect_status(check, "putting the hand-made hand-off block list in place" + SETUP, hobs, "install")
    check.expect("the hand-made list found in the configuration table" + SETUP, 1, value(hobs, "installed"),
                 show=str)
    owner = test.first("LISTLOAD", step="owner")
    expect_load(check, "first load", owner)
    check.expect("first load: shared list protocol instances", 1, value(owner, "heaplists"), show=str)
    if value(owner, "heaplists") == 1:
        check_nodes(check, "owner", test)
        for handle in (0x5A01, 0x5A02):
            found = test.first("CCOUNT", handle=f"{handle:#X}".replace("0X", "0x"))
            label = f"C caller walk for handle {handle:#x}"
            check.expect(f"{label}: nodes counted", len(ex.expected_heap_nodes()), value(found, "count"), show=str)
            check.expect(f"{label}: size of the first node with that handle", ex.first_heap_size(handle),
                         value(found, "size"), show=str)
    adopter = test.first("LISTLOAD", step="adopter")
    expect_load(check, "second load", adopter)
    check.expect("second load: shared list protocol instances (it adopts the list)", 1,
                 value(adopter, "heaplists"), show=str)
    if value(owner, "heaplists") == 1:
        adopt = test.first("ADOPT")
        check.expect("second load: the instance is the first load's", 1, value(adopt, "same-instance"), show=str)
        check.expect("second load: the list holds the same nodes (an adopter adds none)", 1,
                     value(adopt, "same-nodes"), show=str)
        check_nodes(check, "adopter", test)
    back = test.first("HOBSBACK")
    expect_status(check, "putting the firmware's hand-off block list back" + SETUP, back)
    check.expect("the firmware's list back in the configuration table" + SETUP, 1, value(back, "restored"),
                 show=str)
    expect_cleanup(check, test)


# --------------------------------------------------------------------------
# Family hook

def describe_call(slot, token, number):
    name = ex.PCD_SLOT_NAMES.get(slot, f"slot {slot}")
    arrow = "<-" if name.startswith("Set") else "->"
    return f"{name} token {token} {arrow} {number:#x}"


def check_family(check, case, run):
    name = case["name"]
    check.case(f"family hook {name}")
    test = block(check, run, name)
    if test is None:
        return
    swap = test.first("PCDSWAP")
    check.expect("handles carrying the configuration database protocol" + SETUP, 1, value(swap, "handles"),
                 show=str)
    expect_status(check, "putting the client's configuration database protocol in place" + SETUP, swap)
    check.expect("the client's protocol is the one located" + SETUP, 1, value(swap, "located-ours"), show=str)
    load = test.first("FAMLOAD")
    expect_status(check, "storing the 1663-byte record" + SETUP, load, "var")
    expect_load(check, "load", load)
    check.expect("settings hook protocol instances", 1, value(load, "hooks"), show=str)
    invokes = test.all("INVOKE")
    if value(load, "hooks") == 1:
        check.expect("InvokeHook(0xD0000002) calls made", case["calls"], len(invokes), show=str)
        for index, invoke in enumerate(invokes):
            check.expect(f"InvokeHook(0xD0000002) call {index + 1} status", ex.EFI_SUCCESS, value(invoke, "status"))

        record = ex.family_record(case)
        wanted = []
        tokens = dict(case["tokens"])
        for _ in range(case["calls"]):
            written = ex.family_tokens(tokens, record)
            for slot_name, token in ex.FAMILY_CALLS:
                number = (tokens if slot_name.startswith("Get") else written)[token]
                wanted.append((ex.PCD_SLOTS[slot_name], token, number))
            tokens = written  # the next call reads what this one wrote
        seen = [(value(c, "slot"), value(c, "token"), value(c, "value")) for c in test.all("PCD")]
        for index in range(max(len(wanted), len(seen))):
            label = f"configuration database call {index + 1} of {len(wanted)}"
            if index >= len(seen):
                check.fail(label, describe_call(*wanted[index]), "no call")
            elif index >= len(wanted):
                check.fail(f"configuration database call {index + 1}", "none", describe_call(*seen[index]))
            elif wanted[index] != seen[index]:
                check.fail(label, describe_call(*wanted[index]), describe_call(*seen[index]))
        final = test.first("TOKENS")
        check.expect("configuration database calls lost by the log", 0, value(final, "lost"), show=str)
        for token in ex.FAMILY_TOKENS:
            check.expect(f"token {token} afterwards", tokens[token], value(final, f"t{token}"))

        export = test.first("CEXPORT")
        check.expect("C caller: option table entries", ex.OPTION_COUNT, value(export, "entries"), show=str)
        check.expect("C caller: capacity the first call asked for", ex.TABLE_CAPACITY, value(export, "required"),
                     show=str)
        check.expect("the exported table decodes into a record", 1, value(export, "valid"), show=str)
        exported = {}
        for row in test.all("FAMREC"):
            start = value(row, "at")
            for k, byte in enumerate(bytes.fromhex(row.get("bytes", ""))):
                exported[start + k] = byte
        option_of = {offset: option for option, offset in enumerate(ex.option_offsets())}
        for offset in ex.FAMILY_OPTION_OFFSETS:
            if exported.get(offset) != record[offset]:
                seen_byte = exported.get(offset)
                check.fail(f"record byte {offset} (option {option_of.get(offset)}) the hook read, as exported",
                           f"{record[offset]:#04x}", "nothing reported" if seen_byte is None else f"{seen_byte:#04x}")
    expect_cleanup(check, test)
    back = test.first("PCDBACK")
    expect_status(check, "putting the firmware's configuration database protocol back" + SETUP, back)
    check.expect("the firmware's protocol is the one located again" + SETUP, 1, value(back, "located-original"),
                 show=str)


# --------------------------------------------------------------------------
# Many loads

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


# --------------------------------------------------------------------------
# Boot manager

def check_boot_manager(check, processor, run, result):
    check.case("boot manager")
    setup_test = block(check, run, "bootsetup")
    if setup_test is None:
        return
    setup = setup_test.first("BOOTSETUP")
    expect_status(check, "the device path of the client's disk" + SETUP, setup, "path-status")
    check.expect("a device path of the client's disk" + SETUP, True, value(setup, "disk-path") > 0, show=str)
    for key, what in (("backup", "keeping the settings variable"), ("record", "storing the record"),
                      ("driver", "storing the Driver#### load option"), ("order", "storing DriverOrder"),
                      ("marker", "noting the option number")):
        expect_status(check, what + SETUP, setup, key)
    second = result.after_restart
    if second is None:
        check.fail("the boot after the restart", "run", "not run: the first boot did not end with the restart")
        return
    if second.timed_out:
        check.fail("QEMU after the restart", "to shut down by itself", "killed after the timeout")
    after = parse(second.lines)
    if after.start is None:
        check.fail("client start line after the restart", START_LINE, "missing")
    if not after.done:
        check.fail("client final line after the restart", DONE_LINE, "missing")
    test = block(check, after, "bootcheck")
    if test is None:
        return
    seen = test.first("BOOTSEEN")
    supported = processor["supported"]
    check.expect("settings hook protocol instances when the shell starts the client", 1 if supported else 0,
                 value(seen, "hooks"), show=str)
    check.expect("shared list protocol instances when the shell starts the client", 1, value(seen, "heaplists"),
                 show=str)
    check.expect("images loaded from SettingsDxe.efi", 1, value(seen, "images"), show=str)
    check.expect("the driver image loaded by the shell", 0, value(seen, "parent-shell"), show=str)
    check.expect("the driver image loaded by a firmware module (the boot manager)", 1,
                 value(seen, "parent-firmware"), show=str)
    check.expect("the driver image loaded from the client's disk", 1, value(seen, "same-disk"), show=str)
    option = test.first("BOOTOPTION")
    expect_status(check, "reading the noted option number" + SETUP, option, "marker")
    check.expect("the option number noted" + SETUP, value(setup, "option"), value(option, "option"))
    expect_status(check, "reading Driver#### back", option)
    check.expect("Driver#### attributes (active)", ex.LOAD_OPTION_ACTIVE,
                 value(option, "attributes") & ex.LOAD_OPTION_ACTIVE)
    check.expect("Driver#### names SettingsDxe.efi", 1, value(option, "names-driver"), show=str)
    expect_status(check, "reading DriverOrder back", option, "order-status")
    check.expect("first entry of DriverOrder", value(setup, "option"), value(option, "order-first"))
    buffers = test.first("CCOUNT")
    check.expect("C caller: nodes in the shared list (the firmware hands over none)", 0, value(buffers, "count"),
                 show=str)
    export = test.first("CEXPORT")
    if supported:
        check.expect("C caller: option table entries", ex.OPTION_COUNT, value(export, "entries"), show=str)
        check.expect("C caller: capacity the first call asked for", ex.TABLE_CAPACITY, value(export, "required"),
                     show=str)
        if test.table_gap is not None:
            check.fail("option table dump", "contiguous lines", f"a gap at byte {test.table_gap}")
        elif value(export, "entries") > 0:
            # The C caller writes at most the table itself: bytes behind it
            # keep the client's fill.
            check_table(check, test.table,
                           ex.stored_record(ex.sequence(ex.RECORD_SIZE, ex.RESTART_SEED)))
    else:
        check.expect("C caller: option table entries", 0, value(export, "entries"), show=str)
    clean = test.first("BOOTCLEAN")
    for key, what in (("option", "removing Driver####"), ("order", "taking the option out of DriverOrder"),
                      ("record", "putting the settings variable back"), ("backup", "removing the kept variable"),
                      ("marker", "removing the noted option number")):
        expect_status(check, what + SETUP, clean, key)


def check_tests(check, processor, run, result, build_efi):
    """Every test block of one boot; the boot manager check also looks at
    the boot after the restart."""
    check_debug(check, run)
    check_shared_list(check, run)
    for case in ex.FAMILY_CASES:
        if processor["supported"]:
            check_family(check, case, run)
        else:
            check.skip(f"family hook {case['name']}", "no hook protocol on an unsupported processor")
    check_soak(check, processor, run, build_efi)
    if processor.get("restart"):
        check_boot_manager(check, processor, run, result)


def check_boot(result, build_efi):
    processor = result.processor
    check = Checker(processor)
    check.case("boot")
    run = parse(result.lines)
    if result.timed_out:
        check.fail("QEMU", "to shut down by itself", "killed after the timeout")
    if run.start is None:
        check.fail("client start line", START_LINE, "missing")
    if not run.done:
        check.fail("client final line", DONE_LINE, "missing")
    top = run.top
    check.expect("CPUID 0x80000001 EAX", processor["eax"], value(top.first("CPUID"), "eax"))
    image = top.first("IMAGE")
    check.expect("reading the driver image", ex.EFI_SUCCESS, value(image, "status"))
    size = os.path.getsize(os.path.join(build_efi, fw.DRIVER_FILE))
    check.expect("driver image size read", size, value(image, "size"), show=str)
    check.expect("installing the recorder", ex.EFI_SUCCESS, value(top.first("DBGPROTO"), "status"))
    present = top.first("PRESENT")
    check.expect("hook protocols before the first load", 0, value(present, "hook"), show=str)
    check.expect("variable stored before the first load", 0, value(present, "variable"), show=str)
    if run.done:
        restore = top.first("RESTORE")
        check.expect("restoring the variable", ex.EFI_SUCCESS, value(restore, "variable"))
        check.expect("restoring the debug-print protocol", ex.EFI_SUCCESS, value(restore, "debugprint"))
    names = [b.name[len(SCENARIO):] for b in run.order if b.name.startswith(SCENARIO)]
    check.expect("scenarios run", [s["name"] for s in ex.SCENARIOS], names, show=str)
    for expected in ex.SCENARIOS:
        check.case(f"scenario {expected['name']}")
        check_scenario(check, processor, expected, run.block(SCENARIO + expected["name"]))
    check_tests(check, processor, run, result, build_efi)
    return check
