"""Checks of the client's test blocks beyond the stored-variable scenarios:
the debug registers, the shared buffer list, the family hook, many loads in
one boot and the boot manager. Every expected value comes from
expectations.py; each mismatch is one message naming what differs."""

import struct

import expectations as ex
import firmware as fw

SETUP = " (test setup)"


def value(values, key):
    """A reported number, or -1 when the client did not report it."""
    try:
        return int(values[key], 0)
    except (KeyError, ValueError):
        return -1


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
    test = run["tests"].get(name)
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
    after = fw.parse(second.lines)
    if after["start"] is None:
        check.fail("client start line after the restart", fw.START_LINE, "missing")
    if not after["done"]:
        check.fail("client final line after the restart", fw.DONE_LINE, "missing")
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
            fw.check_table(check, test.table,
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
