"""Boots OVMF under QEMU with the settings driver image and the test client on
a FAT disk, reads what the client printed on the serial port, and checks it
against the expectations.

Used by run-firmware-tests (checks) and run-report (the readable account);
checks.py holds the checks of the client's test blocks."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile

import checks
import expectations as ex

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER_FILE = "SettingsDxe.efi"
CLIENT_FILE = "SettingsClient.efi"
START_LINE = "SETTINGS-CLIENT START"
DONE_LINE = "SETTINGS-CLIENT DONE"
DEFAULT_TIMEOUT = 60


# --------------------------------------------------------------------------
# Booting

def firmware_files():
    code = os.environ.get("OVMF_CODE", "/usr/share/OVMF/OVMF_CODE_4M.fd")
    variables = os.environ.get("OVMF_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd")
    for path in (code, variables):
        if not os.path.isfile(path):
            raise SystemExit(f"firmware file {path} is missing (package ovmf)")
    return code, variables


def choose_accel(requested=None):
    """TCG unless KVM is asked for: QEMU's own processor model is what the
    expectations describe (unknown MSRs read 0 there, where KVM raises a
    fault), and a /dev/kvm that opens may still fail inside a nested VM."""
    return requested or os.environ.get("FIRMWARE_ACCEL") or "tcg"


class Boot:
    """One boot of the firmware: its command line, what came out, how it
    ended. A boot asked to restart holds the boot after the restart in
    after_restart."""

    def __init__(self, processor, mode):
        self.processor = processor
        self.mode = mode
        self.command = []
        self.workdir = None
        self.timed_out = False
        self.returncode = None
        self.serial = ""
        self.stderr = ""
        self.lines = []
        self.after_restart = None

    def describe_failure(self):
        text = [f"  QEMU command line: {shlex.join(self.command)}"]
        if self.timed_out:
            text.append("  QEMU was killed after the timeout")
        else:
            text.append(f"  QEMU exit status: {self.returncode}")
        if self.stderr.strip():
            text.append("  QEMU stderr: " + self.stderr.strip().replace("\n", "\n    "))
        # The tail tells where a client that did not finish stopped; a
        # finished one left its whole log in the work directory.
        tail = [] if DONE_LINE in self.lines else clean_serial(self.serial).splitlines()[-25:]
        if tail:
            text.append("  last serial lines:")
            text.extend("    | " + line for line in tail)
        if self.after_restart is not None:
            text.append("  after the restart:")
            text.append(self.after_restart.describe_failure())
        elif self.workdir:
            text.append(f"  logs kept in {self.workdir}")
        return "\n".join(text)


def write_startup(disk, arguments):
    # The shell runs this from the FAT disk; the reset at the end shuts the
    # machine down even when the client could not.
    with open(os.path.join(disk, "startup.nsh"), "w", newline="") as script:
        script.write(f"@echo -off\r\nfs0:\r\n{CLIENT_FILE}{arguments}\r\nreset -s\r\n")


def run_qemu(result, code, vars_copy, disk, serial, timeout, accel):
    """Starts QEMU for one boot and waits for it to end, by itself (the
    client shuts the machine down, or restarts it, which ends QEMU too: it
    runs with -no-reboot) or by the timeout."""
    processor = result.processor
    result.command = [
        os.environ.get("QEMU", "qemu-system-x86_64"),
        "-machine", "q35", "-accel", choose_accel(accel),
        "-cpu", f"qemu64,family=23,model={processor['model']},stepping=0",
        "-m", "256", "-smp", "1",
        "-nodefaults", "-display", "none", "-vga", "none", "-monitor", "none", "-nic", "none", "-no-reboot",
        "-serial", f"file:{serial}",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"file=fat:rw:{disk},format=raw",
    ]
    process = subprocess.Popen(result.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        result.timed_out = True
        process.kill()
        out, err = process.communicate()
    result.returncode = process.returncode
    result.stderr = (out or "") + (err or "")
    try:
        with open(serial, "rb") as log:
            result.serial = log.read().decode("latin-1")
    except OSError:
        result.serial = ""
    result.lines = client_lines(result.serial)


def boot(build_efi, processor, mode="check", timeout=DEFAULT_TIMEOUT, accel=None, restart=False):
    """Boots under the given processor model; mode "check" or "report". With
    restart, the client registers the driver with the boot manager and
    restarts the machine at the end; the runner then boots again from the
    same variable store, with the client checking what the boot manager
    loaded. The timeout holds for each boot. The work directory stays until
    finish() is called."""
    code, variables = firmware_files()
    result = Boot(processor, mode)
    workdir = tempfile.mkdtemp(prefix=f"settings-fw-{processor['name']}-")
    disk = os.path.join(workdir, "disk")
    os.mkdir(disk)
    for name in (DRIVER_FILE, CLIENT_FILE):
        shutil.copyfile(os.path.join(build_efi, name), os.path.join(disk, name))
    arguments = " report" if mode == "report" else ""
    write_startup(disk, arguments + (" restart" if restart else ""))
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(variables, vars_copy)
    result.workdir = workdir
    run_qemu(result, code, vars_copy, disk, os.path.join(workdir, "serial.log"), timeout, accel)
    if restart and DONE_LINE in result.lines and not result.timed_out:
        second = Boot(processor, mode)
        second.workdir = workdir
        write_startup(disk, arguments + " bootcheck")
        run_qemu(second, code, vars_copy, disk, os.path.join(workdir, "serial-restart.log"), timeout, accel)
        result.after_restart = second
    return result


def finish(result, failed, keep=False):
    """Removes the work directory of a boot, unless it failed or is kept:
    then the command line printed for it can be run again by hand."""
    if failed or keep:
        return
    shutil.rmtree(result.workdir, ignore_errors=True)
    result.workdir = None


ESCAPE = re.compile(r"\x1b\[[0-9;?=]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b[=>]")


def clean_serial(text):
    """The serial stream without terminal control sequences and carriage returns."""
    return ESCAPE.sub("", text).replace("\r", "")


def client_lines(serial):
    """The lines the client printed, from its start line on."""
    lines = [line.rstrip() for line in clean_serial(serial).split("\n")]
    for index, line in enumerate(lines):
        if line.lstrip().startswith(START_LINE):
            return lines[index:]
    return []


# --------------------------------------------------------------------------
# Parsing the client's check-mode lines

def fields(tokens):
    values = {}
    for token in tokens:
        if "=" in token:
            key, value = token.split("=", 1)
            values[key] = value
    return values


def number(text):
    return int(text, 0)


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class TestBlock:
    """The lines between "SC TEST <name> BEGIN" and its END: each a kind and
    its key=value fields, plus any option table dumped in between."""

    def __init__(self, name):
        self.name = name
        self.lines = []
        self.ended = False
        self.last = ""
        self.table = bytearray()
        self.table_gap = None

    def all(self, kind, **match):
        return [values for k, values in self.lines
                if k == kind and all(values.get(key) == value for key, value in match.items())]

    def first(self, kind, **match):
        found = self.all(kind, **match)
        return found[0] if found else {}


def add_table_line(holder, tokens):
    """One "SC TBL <offset> <hex>" line; holder has table and table_gap."""
    offset = number("0x" + tokens[2])
    if offset == len(holder.table):
        holder.table += bytes.fromhex(tokens[3])
    elif holder.table_gap is None:
        holder.table_gap = offset


def parse(lines):
    run = {"start": None, "done": False, "scenarios": [], "restore": None, "tests": {}}
    scenario = None
    test = None
    for line in lines:
        line = line.strip()
        if line.startswith(START_LINE):
            run["start"] = line
            continue
        if line.startswith(DONE_LINE):
            run["done"] = True
            continue
        if not line.startswith("SC "):
            continue
        if scenario is not None:
            scenario["last"] = line
        tokens = line.split()
        kind = tokens[1] if len(tokens) > 1 else ""
        values = fields(tokens[2:])
        if kind == "TEST" and len(tokens) >= 4:
            if tokens[3] == "BEGIN":
                test = TestBlock(tokens[2])
                run["tests"][test.name] = test
            elif test is not None and tokens[3] == "END":
                test.ended = True
                test = None
            continue
        if test is not None:
            test.last = line
            if kind == "TBL" and len(tokens) >= 4:
                add_table_line(test, tokens)
            else:
                test.lines.append((kind, values))
            continue
        if kind == "SCENARIO" and len(tokens) >= 4:
            if tokens[3] == "BEGIN":
                scenario = {"name": tokens[2], "messages": [], "calls": [], "table": bytearray(), "ended": False}
                run["scenarios"].append(scenario)
            elif scenario is not None:
                scenario["ended"] = True
                scenario = None
        elif kind in ("CPUID", "IMAGE", "DBGPROTO", "PRESENT", "RESTORE") and scenario is None:
            run[kind.lower()] = values
        elif scenario is None:
            continue
        elif kind in ("VAR", "LOAD", "START", "PROTO", "MSGS", "CLEAN"):
            scenario[kind.lower()] = values
        elif kind == "MSG":
            args = values.get("args", "")
            scenario["messages"].append({
                "index": number(tokens[2]),
                "level": number(values.get("level", "0")),
                "truncated": values.get("truncated") == "1",
                "nargs": number(values.get("nargs", "0")),
                "args": [number(a) for a in args.split(",") if a],
                "format": "",
            })
        elif kind == "FMT" and len(tokens) >= 3:
            index = number(tokens[2])
            text = line.split(" ", 3)[3] if len(line.split(" ", 3)) > 3 else ""
            for message in scenario["messages"]:
                if message["index"] == index:
                    message["format"] += unescape(text)
        elif kind == "CALL":
            scenario["calls"].append({key: number(value) for key, value in values.items()})
        elif kind == "TBL" and len(tokens) >= 4:
            offset = number("0x" + tokens[2])
            if offset == len(scenario["table"]):
                scenario["table"] += bytes.fromhex(tokens[3])
            else:
                scenario["table_gap"] = offset
    return run


# --------------------------------------------------------------------------
# Checking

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
    for match in re.finditer(r"%([-+ 0#,]*)(\*?)[0-9]*(\.(\*|[0-9]*))?([lLh]*)([a-zA-Z%])", format_text):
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


def check_call(check, call, hook, capacity, writes):
    label = f"hook {hex(hook)} with capacity {capacity}"
    if call is None:
        check.fail(f"{label}", "a call", "none reported")
        return
    check.expect(f"{label}: hook id", hook, call.get("hook"))
    check.expect(f"{label}: capacity offered", capacity, call.get("cap-in"), show=str)
    check.expect(f"{label}: InvokeHook status", ex.EFI_SUCCESS, call.get("status"))
    check.expect(f"{label}: capacity afterwards", ex.TABLE_CAPACITY, call.get("cap-out"), show=str)
    if not writes:
        check.expect(f"{label}: bytes written into the buffer", 0, call.get("changed"), show=str)
    check.expect(f"{label}: bytes written beyond the capacity", 0, call.get("beyond"), show=str)
    check.expect(f"{label}: hook data and request left as passed", 1, call.get("intact"), show=str)


def check_scenario(check, processor, expected, seen):
    name = expected["name"]
    if seen is None:
        check.fail("scenario", "reported", "missing")
        return
    if not seen["ended"]:
        check.fail("scenario end line", "present",
                   f"missing: the client stopped after \"{seen.get('last', '')}\"")
        return
    var = seen.get("var", {})
    if expected["present"]:
        check.expect("SetVariable status (test setup)", ex.EFI_SUCCESS, number(var.get("status", "-1")))
        check.expect("stored variable size (test setup)", expected["size"], number(var.get("stored", "-1")),
                     show=str)
    else:
        status = number(var.get("status", "-1"))
        if status not in (ex.EFI_SUCCESS, ex.EFI_NOT_FOUND):
            check.fail("deleting the variable (test setup)", "EFI_SUCCESS or EFI_NOT_FOUND", hex(status))
        check.expect("stored variable size (test setup)", 0, number(var.get("stored", "-1")), show=str)
    check.expect("LoadImage status", ex.EFI_SUCCESS, number(seen.get("load", {}).get("status", "-1")))
    check.expect("StartImage status", ex.EFI_SUCCESS, number(seen.get("start", {}).get("status", "-1")))
    proto = seen.get("proto", {})
    hook_expected = 1 if processor["supported"] else 0
    check.expect("settings hook protocol instances", hook_expected, number(proto.get("hook", "-1")), show=str)
    check.expect("shared buffer list protocol instances", 1, number(proto.get("heaplist", "-1")), show=str)

    msgs = seen.get("msgs", {})
    check.expect("messages lost by the recorder", 0, number(msgs.get("lost", "-1")), show=str)
    settings_messages = []
    for message in seen["messages"]:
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

    calls = seen["calls"]
    if processor["supported"]:
        check.expect("hook calls reported", 4, len(calls), show=str)
        padded = calls + [None] * 4
        check_call(check, padded[0], ex.HOOK_OPTION_TABLE, ex.TABLE_CAPACITY - 1, writes=False)
        check_call(check, padded[1], ex.HOOK_OPTION_TABLE, ex.TABLE_CAPACITY, writes=True)
        for index, hook in enumerate(ex.IDLE_HOOKS):
            check_call(check, padded[2 + index], hook, ex.TABLE_CAPACITY, writes=False)
        if "table_gap" in seen:
            check.fail("option table dump", "contiguous lines", f"a gap at byte {seen['table_gap']}")
        check_table(check, seen["table"], ex.expected_record(expected))
    else:
        check.expect("hook calls reported", 0, len(calls), show=str)

    clean = seen.get("clean", {})
    check.expect("removing the settings hook protocol (test cleanup)", ex.EFI_SUCCESS,
                 number(clean.get("hook", "-1")))
    check.expect("removing the shared buffer list protocol (test cleanup)", ex.EFI_SUCCESS,
                 number(clean.get("heaplist", "-1")))


def check_boot(result, build_efi):
    processor = result.processor
    check = Checker(processor)
    check.case("boot")
    run = parse(result.lines)
    if result.timed_out:
        check.fail("QEMU", "to shut down by itself", "killed after the timeout")
    if run["start"] is None:
        check.fail("client start line", START_LINE, "missing")
    if not run["done"]:
        check.fail("client final line", DONE_LINE, "missing")
    check.expect("CPUID 0x80000001 EAX", processor["eax"], number(run.get("cpuid", {}).get("eax", "-1")))
    image = run.get("image", {})
    check.expect("reading the driver image", ex.EFI_SUCCESS, number(image.get("status", "-1")))
    size = os.path.getsize(os.path.join(build_efi, DRIVER_FILE))
    check.expect("driver image size read", size, number(image.get("size", "-1")), show=str)
    check.expect("installing the recorder", ex.EFI_SUCCESS, number(run.get("dbgproto", {}).get("status", "-1")))
    present = run.get("present", {})
    check.expect("hook protocols before the first load", 0, number(present.get("hook", "-1")), show=str)
    check.expect("variable stored before the first load", 0, number(present.get("variable", "-1")), show=str)
    if run["done"]:
        restore = run.get("restore") or {}
        check.expect("restoring the variable", ex.EFI_SUCCESS, number(restore.get("variable", "-1")))
        check.expect("restoring the debug-print protocol", ex.EFI_SUCCESS,
                     number(restore.get("debugprint", "-1")))
    names = [s["name"] for s in run["scenarios"]]
    check.expect("scenarios run", [s["name"] for s in ex.SCENARIOS], names, show=str)
    for expected in ex.SCENARIOS:
        check.case(f"scenario {expected['name']}")
        seen = next((s for s in run["scenarios"] if s["name"] == expected["name"]), None)
        check_scenario(check, processor, expected, seen)
    checks.check_tests(check, processor, run, result, build_efi)
    return check
