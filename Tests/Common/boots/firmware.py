# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots OVMF under QEMU with the settings driver image and the test client on
a FAT disk and reads what the client printed on the serial port. Nothing
here checks: boots.lines parses the client's lines, boots.checks compares
them with the expectations.

boot() returns a Boot whose lines are the client's, finish() removes its
work directory; run_qemu() is one boot of a disk a runner laid out itself
(see README.md beside this file)."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

from .lines import DONE_LINE, START_LINE

DRIVER_FILE = "SettingsDxe.efi"
CLIENT_FILE = "SettingsClient.efi"
# A boot that hangs fails at the timeout, so it is set for the slowest
# machine that runs make test, not the usual boot: under TCG on two cores,
# with the other stages beside it, a Linux round trip has taken over 90 s.
DEFAULT_TIMEOUT = 300


# --------------------------------------------------------------------------
# Booting

def _existing_pair(code_name, code_default, variables_name, variables_default):
    """The firmware code and variable files, each from its environment
    variable or its package's path; a missing one ends the run."""
    code = os.environ.get(code_name, code_default)
    variables = os.environ.get(variables_name, variables_default)
    for path in (code, variables):
        if not os.path.isfile(path):
            raise SystemExit(f"firmware file {path} is missing (package ovmf)")
    return code, variables


def firmware_files():
    return _existing_pair("OVMF_CODE", "/usr/share/OVMF/OVMF_CODE_4M.fd",
                          "OVMF_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd")


def secure_boot_firmware_files():
    """OVMF built for Secure Boot (OVMF_SECBOOT_CODE and OVMF_SECBOOT_VARS
    name other files): its variables sit behind SMM, in secure flash."""
    return _existing_pair("OVMF_SECBOOT_CODE", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                          "OVMF_SECBOOT_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd")


class Platform:
    """The firmware a boot runs on: Debian's OVMF unless told otherwise
    (OVMF_CODE and OVMF_VARS name other files). A firmware built here names
    its own code and variable store files, may want more guest memory, has
    a debug console on port 0x402 worth keeping (debug_console), may need
    its variable store rewritten before a restarted boot continues from it
    (before_restart, called with the store's path), and may guard every
    pool block with pages of its own (heap_guard), which the checks of the
    memory a load keeps take into account. A firmware built for Secure Boot
    keeps its variables in secure flash, which answers writes only from SMM
    (secure_flash; secure_boot() gives Debian's)."""

    def __init__(self, code=None, variables=None, memory=256, debug_console=False, before_restart=None,
                 heap_guard=False, secure_flash=False):
        if code is None or variables is None:
            code, variables = firmware_files()
        self.code, self.variables, self.memory = str(code), str(variables), memory
        self.debug_console, self.before_restart, self.heap_guard = debug_console, before_restart, heap_guard
        self.secure_flash = secure_flash

    @classmethod
    def secure_boot(cls, **options):
        code, variables = secure_boot_firmware_files()
        return cls(code, variables, secure_flash=True, **options)


def choose_accel(requested=None):
    """TCG unless KVM is asked for: QEMU's own processor model is what the
    expectations describe (unknown MSRs read 0 there, where KVM raises a
    fault), and a /dev/kvm that opens may still fail inside a nested VM."""
    return requested or os.environ.get("FIRMWARE_ACCEL") or "tcg"


class Boot:
    """One boot of the firmware: its command line, what came out, how it
    ended. A boot asked to restart holds the boot after the restart in
    after_restart. A client of another kind than the firmware client names
    its own start and final lines (start_line, done_line)."""

    def __init__(self, processor, mode, platform=None, start_line=START_LINE, done_line=DONE_LINE):
        self.processor = processor
        self.mode = mode
        self.platform = platform
        self.start_line, self.done_line = start_line, done_line
        self.command = []
        self.workdir = None
        self.timed_out = False
        self.returncode = None
        self.serial = ""
        self.stderr = ""
        self.lines = []
        self.after_restart = None
        self.debug_log = None  # the debug console's file, when the platform has one kept
        self.debug = ""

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
        tail = [] if self.done_line in self.lines else clean_serial(self.serial).splitlines()[-25:]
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


def read_text(path):
    try:
        with open(path, "rb") as log:
            return log.read().decode("latin-1")
    except OSError:
        return ""


def run_qemu(result, code, vars_copy, disk, serial, timeout, accel, memory=256, debug_log=None, stop_when=None,
             secure_flash=False):
    """Starts QEMU for one boot and waits for it to end, by itself (the
    client shuts the machine down, or restarts it, which ends QEMU too: it
    runs with -no-reboot) or by the timeout. With debug_log the debug
    console (port 0x402) goes to that file; stop_when, given the serial and
    debug console texts as they grow, ends the boot early once it says so (a
    firmware that stopped on a fault spins until it is killed). With
    secure_flash the machine has SMM and its variable flash answers writes
    only from there, as a firmware built for Secure Boot wants."""
    processor = result.processor
    machine = ["-machine", "q35,smm=on"] if secure_flash else ["-machine", "q35"]
    secure = ["-global", "driver=cfi.pflash01,property=secure,value=on"] if secure_flash else []
    result.command = [
        os.environ.get("QEMU", "qemu-system-x86_64"),
        *machine, "-accel", choose_accel(accel), *secure,
        "-cpu", f"qemu64,family=23,model={processor['model']},stepping=0",
        "-m", str(memory), "-smp", "1",
        "-nodefaults", "-display", "none", "-vga", "none", "-monitor", "none", "-nic", "none", "-no-reboot",
        "-serial", f"file:{serial}",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"file=fat:rw:{disk},format=raw",
    ]
    if debug_log:
        result.command += ["-debugcon", f"file:{debug_log}", "-global", "isa-debugcon.iobase=0x402"]
    process = subprocess.Popen(result.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + timeout
    while stop_when is not None and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.5)
        if stop_when(read_text(serial) + (read_text(debug_log) if debug_log else "")):
            process.kill()
    try:
        out, err = process.communicate(timeout=max(0.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        result.timed_out = True
        process.kill()
        out, err = process.communicate()
    result.returncode = process.returncode
    result.stderr = (out or "") + (err or "")
    result.serial = read_text(serial)
    result.lines = client_lines(result.serial, result.start_line)
    if debug_log:
        result.debug_log, result.debug = debug_log, read_text(debug_log)


def boot(build_efi, processor, mode="check", timeout=DEFAULT_TIMEOUT, accel=None, restart=False, platform=None):
    """Boots under the given processor model and returns the Boot. The
    client prints the same lines whatever the mode ("check" or "report"): it
    is kept on the Boot for the caller. With restart, the client registers the
    driver with the boot manager and restarts the machine at the end; the
    runner then boots again from the same variable store, with the client
    checking what the boot manager loaded (Boot.after_restart). The timeout
    holds for each boot. The work directory stays until finish() is called.
    platform (a Platform) chooses the firmware, Debian's OVMF by default."""
    platform = platform or Platform()
    code, variables = platform.code, platform.variables
    result = Boot(processor, mode, platform)
    workdir = tempfile.mkdtemp(prefix=f"settings-fw-{processor['name']}-")
    disk = os.path.join(workdir, "disk")
    os.mkdir(disk)
    for name in (DRIVER_FILE, CLIENT_FILE):
        shutil.copyfile(os.path.join(build_efi, name), os.path.join(disk, name))
    write_startup(disk, " restart" if restart else "")
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(variables, vars_copy)
    result.workdir = workdir

    def debug_log(name):
        return os.path.join(workdir, name) if platform.debug_console else None

    run_qemu(result, code, vars_copy, disk, os.path.join(workdir, "serial.log"), timeout, accel, platform.memory,
             debug_log("debug.log"), secure_flash=platform.secure_flash)
    if restart and DONE_LINE in result.lines and not result.timed_out:
        second = Boot(processor, mode, platform)
        second.workdir = workdir
        write_startup(disk, " bootcheck")
        if platform.before_restart is not None:
            platform.before_restart(vars_copy)
        run_qemu(second, code, vars_copy, disk, os.path.join(workdir, "serial-restart.log"), timeout, accel,
                 platform.memory, debug_log("debug-restart.log"), secure_flash=platform.secure_flash)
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


def client_lines(serial, start_line=START_LINE):
    """The lines the client printed, from its start line on."""
    lines = [line.rstrip() for line in clean_serial(serial).split("\n")]
    for index, line in enumerate(lines):
        if line.lstrip().startswith(start_line):
            return lines[index:]
    return []
