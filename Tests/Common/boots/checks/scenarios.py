# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The stored-variable scenarios (Client/Scenarios.cpp): what each load did,
the messages it printed and the four option-table calls after it."""

from .. import expectations as ex
from ..lines import conversions, number, value
from .table import check_table

SCENARIO = "scenario-"  # the block name of a scenario, before its own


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
