# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The boots of the platforms EDK II built from the hand-over
(Tests/Platform): a FAT disk with the files and a shell script, the debug
console kept, a variable store holding a given record; and the lines of
the debug console and the serial port."""

import pathlib
import shutil

from . import expectations as ex
from . import firmware as fw
from . import varstore

DEBUG_MEMORY = 256
# The heap guard spends pages on every pool block; 256 MiB do not carry a
# shell.
HARDENED_MEMORY = 1024
# The record the debug boot's driver loads, and the one the hardened boot's
# family hook carries into the tokens (both switches of token 591 set).
DEBUG_RECORD_SEED = 0xF17E
FAMILY_CASE = {"seed": 0xFA03, "rotation": 5, "options397_400": [0x01, 0x06, 0x0E, 0x02]}


def store_with_record(template, out, record):
    out.write_bytes(varstore.fresh(template.read_bytes(), [
        varstore.Variable(ex.VARIABLE_NAME, ex.VARIABLE_GUID, record)]))


def boot(work, name, code, variables, files, commands, timeout, accel, memory, stop_when=None):
    """One boot of a platform's firmware: the files on the FAT disk, the shell
    commands in startup.nsh, the debug console kept."""
    where = work / name
    disk = where / "disk"
    disk.mkdir(parents=True)
    for path in files:
        shutil.copyfile(path, disk / pathlib.Path(path).name)
    script = "@echo -off\r\nfs0:\r\n" + "".join(c + "\r\n" for c in commands) + "reset -s\r\n"
    (disk / "startup.nsh").write_text(script, newline="")
    shutil.copyfile(variables, where / "vars.fd")
    result = fw.Boot(ex.PROCESSORS[0], name)
    result.workdir = str(where)
    fw.run_qemu(result, str(code), str(where / "vars.fd"), str(disk), str(where / "serial.log"), timeout, accel,
                memory, str(where / "debug.log"), stop_when)
    return result


def debug_lines(result):
    return [line.rstrip("\r") for line in result.debug.split("\n")]


def all_lines(result):
    """The debug console's lines, then the serial port's: the firmware's
    exception handler reports on the serial port."""
    return debug_lines(result) + fw.clean_serial(result.serial).split("\n")
