#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The option layout of the hand-over folder: Include/SettingsOptions.h and
Dist/SettingsOptions.json must be what settings-tool's catalogue writes
now, must agree with the documented record (widths, offsets, default image,
from boots.expectations), and the header must
compile as C99 and give the same values to a C program.

usage: test_option_layout.py SETTINGS_TOOL WORK_DIR"""

import json
import pathlib
import subprocess
import sys

from boots import expectations as ex

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

HEADER = ROOT / "Include" / "SettingsOptions.h"
JSON = ROOT / "Dist" / "SettingsOptions.json"

C_PROGRAM = r"""
#include <stdio.h>
#include "SettingsOptions.h"

#define COUNT(Id, Offset, Width, Default) +1
#define WIDTHS(Id, Offset, Width, Default) +Width
typedef char CountIs486[(0 SETTINGS_OPTION_LIST(COUNT)) == 486 ? 1 : -1];
typedef char WidthsFillTheOptions[(0 SETTINGS_OPTION_LIST(WIDTHS)) == 639 - 33 ? 1 : -1];

#define ROW(Id, Offset, Width, Default) printf("%d %d %d %lu\n", Id, Offset, Width, (unsigned long)(Default));
int main(void) {
  SETTINGS_OPTION_LIST(ROW)
  /* The per-option names, for the options the documents name. */
  printf("238 %d %d %lu\n", SETTINGS_OPTION_238_OFFSET, SETTINGS_OPTION_238_WIDTH,
         (unsigned long)SETTINGS_OPTION_238_DEFAULT);
  printf("309 %d %d %lu\n", SETTINGS_OPTION_309_OFFSET, SETTINGS_OPTION_309_WIDTH,
         (unsigned long)SETTINGS_OPTION_309_DEFAULT);
  printf("12 %d %d %lu\n", SETTINGS_OPTION_12_OFFSET, SETTINGS_OPTION_12_WIDTH,
         (unsigned long)SETTINGS_OPTION_12_DEFAULT);
  return SETTINGS_OPTION_BOARD_OVERRIDE == 238 ? 0 : 1;
}
"""


def fail(text):
    print(f"option layout: {text}", file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    program, work = sys.argv[1], pathlib.Path(sys.argv[2])
    work.mkdir(parents=True, exist_ok=True)

    for flag, path in (("--c-header", HEADER), ("--json", JSON)):
        now = subprocess.run([program, "catalogue", flag], check=True, capture_output=True, text=True).stdout
        if now != path.read_text():
            fail(f"{path.relative_to(ROOT)} is not what the catalogue gives now; write it again with: make generate")

    doc = json.loads(JSON.read_text())
    if (doc["record_size"], doc["options_offset"], doc["used_length"]) != \
            (ex.RECORD_SIZE, ex.OPTIONS_OFFSET, ex.USED_LENGTH):
        fail("record size, options offset or used length differ from the documents")
    widths, offsets, defaults = ex.option_widths(), ex.option_offsets(), ex.default_record()
    expected = []
    for option in range(ex.OPTION_COUNT):
        width, offset = widths[option], offsets[option]
        value = int.from_bytes(bytes(defaults[offset + k] for k in range(width)), "little")
        expected.append((option, offset, width, value))
    seen = [(o["id"], o["offset"], o["width"] // 8, o["default"]) for o in doc["options"]]
    if seen != expected:
        first = next(i for i in range(min(len(seen), len(expected))) if seen[i] != expected[i]) \
            if len(seen) == len(expected) else min(len(seen), len(expected))
        fail(f"JSON option {first}: expected (id, offset, bytes, default) "
             f"{expected[first] if first < len(expected) else None}, seen {seen[first] if first < len(seen) else None}")
    flagged = [o["id"] for o in doc["options"] if o.get("board_override")]
    if flagged != [ex.BOARD_OPTION]:
        fail(f"board override flagged on {flagged}, expected [{ex.BOARD_OPTION}]")

    source = work / "layout.c"
    source.write_text(C_PROGRAM)
    binary = work / "layout"
    built = subprocess.run(["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", f"-I{ROOT / 'Include'}",
                            str(source), "-o", str(binary)], capture_output=True, text=True)
    if built.returncode:
        fail("the header does not compile as C99:\n" + built.stderr)
    out = subprocess.run([str(binary)], capture_output=True, text=True)
    if out.returncode:
        fail("SETTINGS_OPTION_BOARD_OVERRIDE is not 238")
    rows = [tuple(int(x) for x in line.split()) for line in out.stdout.splitlines()]
    if rows[:ex.OPTION_COUNT] != expected:
        fail("SETTINGS_OPTION_LIST differs from the documented layout")
    for row in rows[ex.OPTION_COUNT:]:
        if row != expected[row[0]]:
            fail(f"SETTINGS_OPTION_{row[0]}_* give {row}, expected {expected[row[0]]}")
    print(f"option layout ok: {ex.OPTION_COUNT} options in header and JSON")
    return 0


if __name__ == "__main__":
    sys.exit(main())
