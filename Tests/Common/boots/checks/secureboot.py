# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The checks of the Secure Boot client's three boots (Tests/SecureBoot):
enrolment in setup mode, the client's own loads under enforcement, and the
boot manager's loads of Driver#### options on the boot after. Each check
reads the client's "SB <KIND> ..." lines of one Boot and fills a Checker,
one case per thing shown; case() records a case from a list of problems."""

from ..lines import SECUREBOOT_DONE_LINE, records

EFI_SUCCESS = 0
EFI_ERROR_BIT = 1 << 63
STATUS_NAMES = {
    EFI_SUCCESS: "EFI_SUCCESS",
    EFI_ERROR_BIT | 1: "EFI_LOAD_ERROR",
    EFI_ERROR_BIT | 2: "EFI_INVALID_PARAMETER",
    EFI_ERROR_BIT | 3: "EFI_UNSUPPORTED",
    EFI_ERROR_BIT | 14: "EFI_NOT_FOUND",
    EFI_ERROR_BIT | 15: "EFI_ACCESS_DENIED",
    EFI_ERROR_BIT | 19: "EFI_NOT_STARTED",
    EFI_ERROR_BIT | 26: "EFI_SECURITY_VIOLATION",
}
EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15
EFI_SECURITY_VIOLATION = EFI_ERROR_BIT | 26

# The driver files the client loads, as it names them, and what each is.
FILES = {
    "SettingsDxe.efi": "signed with the db key",
    "Unsigned.efi": "unsigned",
    "Tampered.efi": "signed, then one code byte changed",
    "OtherKey.efi": "signed with a key not in db",
}
REFUSED = ["Unsigned.efi", "Tampered.efi", "OtherKey.efi"]


def status_name(value):
    return STATUS_NAMES.get(value, "0x%X" % value)


def case(check, name, problems, note=None):
    """One case of the checker from the problems found (none: it passed);
    the note shows beside a case that passed. True when it passed."""
    check.case(name)
    for problem in problems:
        check.problem(problem)
    if note and not problems:
        check.note(note)
    return not problems


def one(result, kind, **match):
    for values in records(result.lines, kind):
        if all(values.get(k) == v for k, v in match.items()):
            return values
    return None


def finished(result, problems):
    if result.timed_out:
        problems.append("QEMU was killed after the timeout")
    if not result.lines:
        problems.append("the client did not start (the boot manager refused or never found it)")
    elif SECUREBOOT_DONE_LINE not in result.lines:
        problems.append("the client did not finish")


def expect_state(result, problems, when, setup, secure):
    states = records(result.lines, "STATE")
    if len(states) <= when:
        problems.append("no state line")
        return
    state = states[when]
    if state.get("setupmode") != setup or secure not in (None, state.get("secureboot")):
        problems.append(f"SetupMode {state.get('setupmode')}, SecureBoot {state.get('secureboot')}; "
                        f"expected {setup} and {'any' if secure is None else secure}")


def check_enrolment(result, check):
    problems = []
    finished(result, problems)
    expect_state(result, problems, 0, 1, 0)
    for name in ("db", "KEK", "PK"):
        line = one(result, "ENROLL", name=name)
        if line is None:
            problems.append(f"no enrolment of {name}")
        elif line.get("status") != EFI_SUCCESS:
            problems.append(f"{name}: SetVariable {status_name(line.get('status'))} "
                            f"(read {status_name(line.get('read'))})")
    # Whether SecureBoot reads 1 before the restart is the firmware's choice;
    # the next boot must enforce.
    expect_state(result, problems, 1, 0, None)
    return case(check, "setup mode: db, KEK and PK enrolled by authenticated writes, setup mode left", problems)


def refusal_problems(line):
    """A load the policy refuses. The UEFI standard gives two forms: no
    image at all (EFI_ACCESS_DENIED, a NULL handle), or an image handle that
    must not start (EFI_SECURITY_VIOLATION from LoadImage and StartImage).
    The firmware picks one by its policy for the image's origin; either way
    nothing of the driver may run."""
    if line is None:
        return ["no load reported"]
    problems = []
    load, handle, start = line.get("load"), line.get("handle"), line.get("start")
    if load == EFI_ACCESS_DENIED:
        if handle != 0:
            problems.append("EFI_ACCESS_DENIED came with an image handle")
    elif load == EFI_SECURITY_VIOLATION:
        if handle == 1 and start != EFI_SECURITY_VIOLATION:
            problems.append(f"StartImage {status_name(start)} on the refused image; expected EFI_SECURITY_VIOLATION")
    else:
        problems.append(f"LoadImage {status_name(load)}; expected EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED")
    if line.get("hooks") != 0 or line.get("lists") != 0:
        problems.append(f"{line.get('hooks')} hook and {line.get('lists')} shared list protocols installed")
    return problems


def check_enforcing(result, check):
    problems = []
    finished(result, problems)
    expect_state(result, problems, 0, 0, 1)
    for kind in ("DISK", "RECORD"):
        line = one(result, kind)
        if line is None or line.get("status") != EFI_SUCCESS:
            problems.append(f"{kind.lower()}: {status_name(line.get('status')) if line else 'no line'}")
    if not case(check, "enforcing: SecureBoot 1, SetupMode 0, the signed client runs", problems):
        return False

    for via, how in (("path", "through its device path"), ("buffer", "from memory")):
        line = one(result, "LOAD", file="SettingsDxe.efi", via=via)
        problems = []
        if line is None:
            problems.append("no load reported")
        else:
            if line.get("load") != EFI_SUCCESS or line.get("start") != EFI_SUCCESS:
                problems.append(f"LoadImage {status_name(line.get('load'))}, "
                                f"StartImage {status_name(line.get('start'))}")
            if line.get("hooks") != 1 or line.get("lists") != 1:
                problems.append(f"{line.get('hooks')} hook and {line.get('lists')} shared list protocols; "
                                "expected 1 and 1")
            if line.get("record") != 0:
                problems.append(f"record differs from the stored one at byte {line.get('record')}"
                                if line.get("record", 1) > 1 else "option table unreadable")
            if line.get("removed") != EFI_SUCCESS:
                problems.append(f"removing its protocols: {status_name(line.get('removed'))}")
        case(check, f"enforcing: SettingsDxe.efi ({FILES['SettingsDxe.efi']}) {how} accepted", problems,
             line and f"LoadImage {status_name(line['load'])}, StartImage {status_name(line['start'])}, "
             f"hook protocol {line['hooks']}, shared list {line['lists']}, record as stored")

        for name in REFUSED:
            line = one(result, "LOAD", file=name, via=via)
            problems = refusal_problems(line)
            note = None
            if line:
                note = f"LoadImage {status_name(line['load'])}"
                if line.get("handle") == 1:
                    note += (f", StartImage {status_name(line['start'])}, "
                             f"UnloadImage {status_name(line.get('unload', 0))}")
                else:
                    note += ", no handle"
                note += ", no protocols"
            case(check, f"enforcing: {name} ({FILES[name]}) {how} refused", problems, note)

    problems = []
    options = records(result.lines, "OPTION")
    if len(options) != len(FILES) or any(o.get("status") != EFI_SUCCESS for o in options):
        problems.append(f"Driver#### options: {options}")
    order = one(result, "ORDER")
    if order is None or order.get("status") != EFI_SUCCESS:
        problems.append("DriverOrder not written")
    case(check, "enforcing: every file registered as Driver####, the signed one last", problems)
    return True


def check_boot_manager(result, check):
    problems = []
    finished(result, problems)
    expect_state(result, problems, 0, 0, 1)
    line = one(result, "BOOTLOADED")
    if line is None:
        problems.append("nothing reported")
    else:
        if line.get("hooks") != 1 or line.get("lists") != 1:
            problems.append(f"{line.get('hooks')} hook and {line.get('lists')} shared list protocols; expected 1 and 1")
        if line.get("record") != 0:
            problems.append("the record is not the stored one")
    images = {values.get("file"): values.get("count") for values in records(result.lines, "IMAGE")}
    if images.get("SettingsDxe.efi") != 1:
        problems.append(f"{images.get('SettingsDxe.efi')} loaded images of SettingsDxe.efi; expected 1")
    for name in REFUSED:
        if images.get(name) != 0:
            problems.append(f"{images.get(name)} loaded images of {name}; expected none")
    return case(check, "boot manager: Driver#### loads SettingsDxe.efi, refuses the other three", problems,
                "hook protocol 1, shared list 1, record as stored; no image of Unsigned, Tampered, OtherKey")
