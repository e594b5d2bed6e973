# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The family hook (Client/FamilyTokens.cpp): the configuration database
calls each hook call makes, and the record the hook read, as exported."""

from .. import expectations as ex
from ..lines import value
from .checker import SETUP, block, expect_cleanup, expect_load, expect_status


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
